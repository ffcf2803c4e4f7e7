#include "callback/call_budget.h"

namespace qf {

void CallBudget::Abandon() {
  // The callbacks run under the lock, so that Forget cannot return while one still runs and its
  // owner then go away under it. They must be quick and must not call back into the budget.
  std::lock_guard lock(mutex_);
  if (abandoned_) return;
  abandoned_ = true;
  for (auto& callback : callbacks_) {
    if (callback) callback();
  }
}

bool CallBudget::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

size_t CallBudget::OnAbandon(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  if (abandoned_) {
    callback();
    return static_cast<size_t>(-1);
  }
  callbacks_.push_back(std::move(callback));
  return callbacks_.size() - 1;
}

void CallBudget::Forget(size_t id) {
  std::lock_guard lock(mutex_);
  if (id < callbacks_.size()) callbacks_[id] = nullptr;
}

}  // namespace qf
