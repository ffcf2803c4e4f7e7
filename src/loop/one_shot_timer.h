// A timer on the loop that runs its task once when due, unless its owner has gone by then; asked
// again while it is set, it keeps the time it has. For work that looks again later (a tick, an
// expiry, a renewal) without a flag, a timer and a liveness guard at every use.
//
// Threads: the loop's only. The owner keeps it as a member: destroying it cancels the wait, and a
// task already due but not yet run is then skipped.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace qf {

class OneShotTimer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit OneShotTimer(asio::io_context& io) : timer_(io) {}
  OneShotTimer(const OneShotTimer&) = delete;
  OneShotTimer& operator=(const OneShotTimer&) = delete;

  bool set() const { return set_; }

  void After(Clock::duration delay, std::function<void()> task) {
    At(Clock::now() + delay, std::move(task));
  }
  void At(Clock::time_point due, std::function<void()> task) {
    if (set_) return;
    set_ = true;
    timer_.expires_at(due);
    timer_.async_wait(
        [this, alive = std::weak_ptr<char>(alive_), task = std::move(task)](std::error_code error) {
          if (error || alive.expired()) return;
          set_ = false;
          task();
        });
  }

 private:
  asio::steady_timer timer_;
  bool set_ = false;
  const std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qf
