#include "app/periodic_task.h"

#include <algorithm>

namespace qf {

PeriodicTask::PeriodicTask(std::vector<Task> tasks)
    : tasks_(std::move(tasks)), thread_([this](std::stop_token stop) { Run(std::move(stop)); }) {}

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

void PeriodicTask::Run(std::stop_token stop) {
  using Clock = std::chrono::steady_clock;
  std::vector<Clock::time_point> due;
  for (const Task& task : tasks_) {
    if (task.first == FirstRun::kAtOnce) task.run();
    due.push_back(Clock::now() + task.interval);
  }
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point next =
        tasks_.empty() ? Clock::time_point::max() : *std::min_element(due.begin(), due.end());
    // Returns early when a job is posted or a stop is requested.
    wake_.wait_until(lock, stop, next, [this] { return !jobs_.empty(); });
    RunJobs(lock);  // with the lock held from its end to `ended_`, no job is left behind
    if (stop.stop_requested()) {
      ended_ = true;
      return;
    }
    for (size_t i = 0; i < tasks_.size(); ++i) {
      if (Clock::now() < due[i]) continue;
      lock.unlock();
      tasks_[i].run();
      lock.lock();
      due[i] = Clock::now() + tasks_[i].interval;
    }
  }
}

}  // namespace qf
