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

  // Drops answers kept past kAnswerKept. Called with mutex_ held.
  void DropExpired(Clock::time_point now);

  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::unordered_map<std::string, Message> messages_;
  std::deque<std::pair<Clock::time_point, std::string>> expiries_;  // in the order they finished
  std::uint64_t nextTicket_ = 1;
};

}  // namespace qf
