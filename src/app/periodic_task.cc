#include "app/periodic_task.h"

namespace qf {

PeriodicTask::PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task,
                           FirstRun first)
    : interval_(interval),
      task_(std::move(task)),
      thread_([this, first](std::stop_token stop) { Run(std::move(stop), first); }) {}

PeriodicTask::~PeriodicTask() {
  thread_.request_stop();  // wakes the wait below
  thread_.join();
}

void PeriodicTask::Run(std::stop_token stop, FirstRun first) {
  if (first == FirstRun::kAtOnce) task_();
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    // Returns early only when a stop is requested.
    wake_.wait_for(lock, stop, interval_, [] { return false; });
    if (stop.stop_requested()) return;
    lock.unlock();
    task_();
    lock.lock();
  }
}

}  // namespace qf
