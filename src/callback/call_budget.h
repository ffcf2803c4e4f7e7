// What one service call may spend: time until its deadline, and nothing once it is abandoned.
//
// The endpoint makes one for every service call (the deadline is the message's, 60 s after its
// first delivery) and abandons it when its answer can no longer reach anyone, or when the
// endpoint stops. The budget is the cancellation of the outside requests made under it: they name
// transfers() in their context (net/transport.h), which bounds each by the deadline and cuts the
// ones in flight at once when the budget is abandoned. Any thread.
#pragma once

#include <chrono>

#include "net/transfer_cancellation.h"

namespace qf {

class CallBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CallBudget(Clock::time_point deadline) : transfers_(deadline) {}
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  Clock::time_point deadline() const { return transfers_.deadline(); }

  // Cuts every outside request under the budget, now and later; a second call does nothing more.
  void Abandon() { transfers_.Cancel(); }
  bool abandoned() const { return transfers_.cancelled(); }

  TransferCancellation& transfers() { return transfers_; }

 private:
  TransferCancellation transfers_;
};

}  // namespace qf
