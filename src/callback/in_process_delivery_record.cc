/*
 * Records each message by key under one mutex. A delivery either gets the stored answer at once or
 * leaves a waiter under a numbered ticket. Finishing stores the answer for kAnswerKept and calls
 * every waiter outside the lock. GiveUp takes one waiter back and flags the message so Finish
 * reports it. Kept answers leave through a queue swept on arrival and on finishing.
 */
#include "callback/in_process_delivery_record.h"

#include <vector>

namespace qf {

DeliveryRecord::Arrival InProcessDeliveryRecord::Arrive(const std::string& key,
                                                        Clock::time_point now, Waiter waiter) {
  std::optional<Answer> ready;
  Arrival arrival;
  {
    std::lock_guard lock(mutex_);
    DropExpired(now);
    auto [it, inserted] = messages_.try_emplace(key);
    Message& message = it->second;
    if (inserted) message.firstArrival = now;
    arrival.first = inserted;
    arrival.firstArrival = message.firstArrival;
    // Tickets count up from 1 across all keys, so each delivery's waiter has its own.
    arrival.ticket = nextTicket_++;
    if (message.answer) {
      ready = message.answer;
    } else {
      message.waiters.emplace(arrival.ticket, std::move(waiter));
    }
  }
  // Called after the lock is released, so the waiter may call back into the record.
  if (ready) waiter(*ready);
  return arrival;
}

bool InProcessDeliveryRecord::GiveUp(const std::string& key, std::uint64_t ticket) {
  if (!TakeWaiter(key, ticket)) return false;
  // Only a delivery whose waiter was still pending flags the message; once the answer came first,
  // nothing changes.
  MarkGivenUp(key);
  return true;
}

std::optional<DeliveryRecord::Waiter> InProcessDeliveryRecord::TakeWaiter(const std::string& key,
                                                                          std::uint64_t ticket) {
  std::lock_guard lock(mutex_);
  const auto it = messages_.find(key);
  if (it == messages_.end()) return std::nullopt;
  const auto waiter = it->second.waiters.find(ticket);
  if (waiter == it->second.waiters.end()) return std::nullopt;
  std::optional<Waiter> taken(std::move(waiter->second));
  it->second.waiters.erase(waiter);
  return taken;
}

void InProcessDeliveryRecord::MarkGivenUp(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = messages_.find(key);
  if (it != messages_.end()) it->second.gaveUp = true;
}

void InProcessDeliveryRecord::MoveFirstArrival(const std::string& key,
                                               Clock::time_point firstArrival) {
  std::lock_guard lock(mutex_);
  const auto it = messages_.find(key);
  // Only ever moves earlier: 10s here and 8s from elsewhere gives 8s.
  if (it != messages_.end())
    it->second.firstArrival = std::min(it->second.firstArrival, firstArrival);
}

void InProcessDeliveryRecord::FinishWaiting(const std::string& key, const Answer& answer,
                                            Clock::time_point now) {
  Settle(key, answer, now, true);
}

bool InProcessDeliveryRecord::Finish(const std::string& key, const Answer& answer,
                                     Clock::time_point now) {
  return Settle(key, answer, now, false);
}

bool InProcessDeliveryRecord::Settle(const std::string& key, const Answer& answer,
                                     Clock::time_point now, bool onlyIfWaiting) {
  std::map<std::uint64_t, Waiter> waiters;
  bool gaveUp = false;
  {
    std::lock_guard lock(mutex_);
    if (onlyIfWaiting) {
      const auto it = messages_.find(key);
      if (it == messages_.end() || it->second.answer) return false;
    }
    // Finish on an unknown key creates its entry, so later deliveries find the answer ready.
    Message& message = messages_[key];
    message.answer = answer;
    message.keptUntil = now + kAnswerKept;
    // The waiters move out so that they run once the lock is released.
    waiters = std::move(message.waiters);
    message.waiters.clear();
    gaveUp = message.gaveUp;
    // A message finished twice queues two expiries; the earlier one is skipped because keptUntil
    // moved later.
    expiries_.emplace_back(message.keptUntil, key);
    DropExpired(now);
  }
  for (auto& [ticket, waiter] : waiters) waiter(answer);
  return gaveUp;
}

size_t InProcessDeliveryRecord::size() const {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

void InProcessDeliveryRecord::DropExpired(Clock::time_point now) {
  // The queue is in finishing order, so the sweep stops at the first entry not yet due.
  while (!expiries_.empty() && expiries_.front().first <= now) {
    const auto it = messages_.find(expiries_.front().second);
    // A message finished again since has a later expiry of its own further on in the queue.
    if (it != messages_.end() && it->second.answer && it->second.keptUntil <= now) {
      messages_.erase(it);
    }
    expiries_.pop_front();
  }
}

}  // namespace qf
