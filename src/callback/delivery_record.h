// The record of deliveries. WeChat delivers a message again when its answer has not come within
// 5 s, three deliveries in all; the record lets every delivery of one message share the first
// delivery's work and answer, and keeps an answer kAnswerKept for deliveries that come after it.
//
// A message is named by its key (DeliveryKeyOf in callback/message_dispatch.h). Implementations
// are safe from any thread; a waiter is never called with the record's lock held.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "callback/answer.h"

namespace qf {

class DeliveryRecord {
 public:
  using Clock = std::chrono::steady_clock;
  // Called once with the answer to the delivery it waits for.
  using Waiter = std::function<void(const Answer&)>;

  static constexpr std::chrono::seconds kAnswerKept{30};

  struct Arrival {
    bool first = true;  // the caller must do the work and then call Finish
    Clock::time_point firstArrival;
    std::uint64_t ticket = 0;  // names this delivery's waiter for GiveUp
  };

  virtual ~DeliveryRecord() = default;

  // A delivery of `key` arriving `now`, whose connection waits for the answer: `waiter` is called
  // with it from the thread that calls Finish, or at once, on this thread, when it is kept.
  virtual Arrival Arrive(const std::string& key, Clock::time_point now, Waiter waiter) = 0;

  // Takes back a waiter not called yet, because its delivery was given the empty reply. False
  // when the answer came first (the waiter has been or is being called).
  virtual bool GiveUp(const std::string& key, std::uint64_t ticket) = 0;

  // The answer to `key`: every waiting delivery gets it, and later ones for kAnswerKept. True
  // when some delivery of it had been given up on (the answer reached no live delivery).
  virtual bool Finish(const std::string& key, const Answer& answer, Clock::time_point now) = 0;
};

}  // namespace qf
