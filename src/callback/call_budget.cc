#include "callback/call_budget.h"

#include <utility>

namespace qf {
namespace {

// A name for the calling thread: the address of a variable each thread has its own of.
const void* ThreadTag() {
  thread_local const char tag = 0;
  return &tag;
}

}  // namespace

void CallBudget::Abandon() {
  std::unique_lock lock(mutex_);
  if (abandoned_) return;
  abandoned_ = true;
  abandoning_ = ThreadTag();
  // Each callback runs without the lock, so that it may call out (cancel a transfer) or forget
  // itself; Forget waits for the one running, so that its owner does not go away under it.
  for (size_t id = 0; id < callbacks_.size(); ++id) {
    std::function<void()> callback = std::exchange(callbacks_[id], nullptr);
    if (!callback) continue;
    running_ = id;
    lock.unlock();
    callback();
    callback = nullptr;
    lock.lock();
    running_ = kNone;
    ran_.notify_all();
  }
  abandoning_ = nullptr;
}

bool CallBudget::abandoned() const {
  std::lock_guard lock(mutex_);
  return abandoned_;
}

size_t CallBudget::OnAbandon(std::function<void()> callback) {
  {
    std::lock_guard lock(mutex_);
    if (!abandoned_) {
      callbacks_.push_back(std::move(callback));
      return callbacks_.size() - 1;
    }
  }
  callback();
  return kNone;
}

void CallBudget::Forget(size_t id) {
  std::unique_lock lock(mutex_);
  if (id >= callbacks_.size()) return;  // run at once by OnAbandon: nothing is left to run
  callbacks_[id] = nullptr;
  const void* self = ThreadTag();
  ran_.wait(lock, [&] { return running_ != id || abandoning_ == self; });
}

}  // namespace qf
