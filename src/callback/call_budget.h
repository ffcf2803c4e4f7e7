// What one service call may spend: time until its deadline, and nothing once it is abandoned.
//
// The endpoint makes one for every service call (the deadline is the message's, 60 s after its
// first delivery) and abandons it when its answer can no longer reach anyone, or when the
// endpoint stops. The services (MessageActions) bound every outside request by the deadline and
// give up at once when abandoned. Any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace qf {

class CallBudget {
 public:
  using Clock = std::chrono::steady_clock;

  explicit CallBudget(Clock::time_point deadline) : deadline_(deadline) {}
  CallBudget(const CallBudget&) = delete;
  CallBudget& operator=(const CallBudget&) = delete;

  Clock::time_point deadline() const { return deadline_; }

  // Runs every OnAbandon callback once; later calls do nothing.
  void Abandon();
  bool abandoned() const;

  // `callback` runs when the call is abandoned, at once if it already is; quick. It runs without
  // the budget's lock held, and is never run after Forget(the returned id) has returned: Forget
  // waits for it while it runs on another thread.
  size_t OnAbandon(std::function<void()> callback);
  void Forget(size_t id);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  const Clock::time_point deadline_;
  mutable std::mutex mutex_;
  std::condition_variable ran_;  // a callback has run
  // Guarded by mutex_.
  bool abandoned_ = false;
  std::vector<std::function<void()>> callbacks_;  // an empty one was forgotten, or has run
  size_t running_ = kNone;                        // the callback running now
  const void* abandoning_ = nullptr;              // the thread that runs them (its ThreadTag)
};

}  // namespace qf
