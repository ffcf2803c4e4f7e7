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

bool PeriodicTask::Post(std::function<void()>& job) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

void PeriodicTask::RunJobs(std::unique_lock<std::mutex>& lock) {
  while (!jobs_.empty()) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the lock is taken again
    lock.lock();
  }
}

void PeriodicTask::Run(std::stop_token stop, FirstRun first) {
  if (first == FirstRun::kAtOnce) task_();
  std::unique_lock lock(mutex_);
  auto due = std::chrono::steady_clock::now() + interval_;
  for (;;) {
    // Returns early when a job is posted or a stop is requested.
    wake_.wait_until(lock, stop, due, [this] { return !jobs_.empty(); });
    RunJobs(lock);  // with the lock held from its end to `ended_`, no job is left behind
    if (stop.stop_requested()) {
      ended_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() < due) continue;
    lock.unlock();
    task_();
    lock.lock();
    due = std::chrono::steady_clock::now() + interval_;
  }
}

}  // namespace qf
