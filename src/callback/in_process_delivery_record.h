// The record of deliveries kept in this process: enough for one instance.
#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "callback/delivery_record.h"

namespace qf {

class InProcessDeliveryRecord : public DeliveryRecord {
 public:
  Arrival Arrive(const std::string& key, Clock::time_point now, Waiter waiter) override;
  bool GiveUp(const std::string& key, std::uint64_t ticket) override;
  bool Finish(const std::string& key, const Answer& answer, Clock::time_point now) override;

  // The parts of GiveUp, for a record that shares deliveries with other instances and must ask
  // them before it decides. TakeWaiter takes back a waiter not called yet and hands it to the
  // caller (empty when the answer came first); MarkGivenUp makes Finish report `key` as given up.
  std::optional<Waiter> TakeWaiter(const std::string& key, std::uint64_t ticket);
  void MarkGivenUp(const std::string& key);
  // The message's first delivery came at `firstArrival`, on another instance: later deliveries
  // here are timed from it.
  void MoveFirstArrival(const std::string& key, Clock::time_point firstArrival);
  // Finish for a message some delivery here still waits for, answered elsewhere; nothing
  // happens when `key` is unknown or already answered.
  void FinishWaiting(const std::string& key, const Answer& answer, Clock::time_point now);

  // Messages in the record, in progress or kept (for tests and metrics).
  size_t size() const;

 private:
  struct Message {
    Clock::time_point firstArrival;
    std::optional<Answer> answer;  // once finished
    Clock::time_point keptUntil;   // once finished
    std::map<std::uint64_t, Waiter> waiters;
    bool gaveUp = false;
  };

  // Finish, or FinishWaiting when `onlyIfWaiting`.
  bool Settle(const std::string& key, const Answer& answer, Clock::time_point now,
              bool onlyIfWaiting);
  // Drops answers kept past kAnswerKept. Called with mutex_ held.
  void DropExpired(Clock::time_point now);

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::unordered_map<std::string, Message> messages_;
  std::deque<std::pair<Clock::time_point, std::string>> expiries_;  // in the order they finished
  std::uint64_t nextTicket_ = 1;
};

}  // namespace qf
