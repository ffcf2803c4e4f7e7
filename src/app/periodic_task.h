// A task run on a thread of its own at a fixed interval, for checks that touch files or the
// network and so must stay off the endpoint's I/O thread.
//
// The first run comes one interval after construction. Destruction stops the thread: it waits
// for a run in progress, never for the next interval.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qf {

class PeriodicTask {
 public:
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task);
  ~PeriodicTask();

  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

 private:
  void Run(std::stop_token stop);

  const std::chrono::milliseconds interval_;
  const std::function<void()> task_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;  // last: started once the rest is made
};

}  // namespace qf
