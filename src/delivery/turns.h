// At most N pieces of work at once, the rest waiting their turn in arrival order: the bound on
// the searches in flight on the loop. Each piece is started with Take and says it has ended with
// Give. The loop's thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace qf {

class Turns {
 public:
  explicit Turns(size_t most) : most_(most == 0 ? 1 : most) {}

  // Runs `start` now when fewer than N run, else once enough have ended (from within a Give).
  void Take(std::function<void()> start) {
    if (running_ < most_) {
      ++running_;
      return start();
    }
    waiting_.push_back(std::move(start));
  }
  // One piece ended: the next waiting one starts in its place.
  void Give() {
    if (waiting_.empty()) {
      --running_;
      return;
    }
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    next();
  }

  size_t running() const { return running_; }
  size_t waiting() const { return waiting_.size(); }

 private:
  const size_t most_;
  size_t running_ = 0;
  std::deque<std::function<void()>> waiting_;
};

}  // namespace qf
