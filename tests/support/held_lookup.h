// Name lookups that hang until the test lets them answer, as under a DNS server that does not
// answer; each resolver counts its calls. The state is shared with the lookups' threads, which
// the links detach and which may outlive the test's use of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace qf::testing {

class HeldLookup {
 public:
  // A resolver that waits until Answer (or `longest`), then gives `address`.
  std::function<std::string(const std::string&)> Resolver(std::string address,
                                                          std::chrono::milliseconds longest) {
    return [state = state_, address = std::move(address), longest](const std::string&) {
      ++state->lookups;
      std::unique_lock lock(state->mutex);
      state->answered.wait_for(lock, longest, [&] { return state->open; });
      return address;
    };
  }
  void Answer() {
    {
      std::lock_guard lock(state_->mutex);
      state_->open = true;
    }
    state_->answered.notify_all();
  }
  // Lookups from now on hang again.
  void Hold() {
    std::lock_guard lock(state_->mutex);
    state_->open = false;
  }
  int lookups() const { return state_->lookups; }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable answered;
    bool open = false;  // guarded by mutex
    std::atomic<int> lookups{0};
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace qf::testing
