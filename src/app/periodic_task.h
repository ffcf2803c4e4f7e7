// A task run on a thread of its own at a fixed interval, for checks that touch files or the
// network and so must stay off the endpoint's I/O thread.
//
// The first run comes one interval after construction, or at once on the task's thread.
// Destruction stops the thread: it waits for a run in progress, never for the next interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qf {

class PeriodicTask {
 public:
  enum class FirstRun { kAfterInterval, kAtOnce };

  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task,
               FirstRun first = FirstRun::kAfterInterval);
  ~PeriodicTask();

  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  void Run(std::stop_token stop, FirstRun first);

  const std::chrono::milliseconds interval_;
  const std::function<void()> task_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once the rest is made
};

}  // namespace qf
