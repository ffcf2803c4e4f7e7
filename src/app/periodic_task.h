// Tasks run on a thread of their own, each at its fixed interval, for checks that touch files or
// the network and so must stay off the endpoint's I/O thread; the same thread also runs jobs
// handed to it, so that whatever those touch is touched by one thread at a time without a lock
// held across the work. Several tasks share the thread: one that takes long delays the others'
// runs, never skips them.
//
// Each task's first run comes one interval after construction, or at once on the thread.
// Destruction stops the thread: it waits for a run in progress, never for the next interval, and
// runs the jobs still waiting first, so that nobody waits for a job that never runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qf {

class PeriodicTask {
 public:
  enum class FirstRun { kAfterInterval, kAtOnce };
  struct Task {
    std::chrono::milliseconds interval;
    std::function<void()> run;
    FirstRun first = FirstRun::kAfterInterval;
  };

  explicit PeriodicTask(std::vector<Task> tasks);
  PeriodicTask(std::chrono::milliseconds interval, std::function<void()> task,
               FirstRun first = FirstRun::kAfterInterval)
      : PeriodicTask(std::vector<Task>{{interval, std::move(task), first}}) {}
  ~PeriodicTask();

  PeriodicTask(const PeriodicTask&) = delete;
  PeriodicTask& operator=(const PeriodicTask&) = delete;

  // Any thread: runs `job` on the task's thread, after the run or job in progress, and returns at
  // once; the interval's runs go on as before. False, with `job` not taken, once the thread has
  // ended (the task is being destroyed): the caller runs it itself or does without.
  bool Post(std::function<void()>& job);
  // True on the task's own thread (a job that would wait for another job must not).
  bool OnItsThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  void Run(std::stop_token stop);
  // Runs the jobs waiting now; `lock` is held on entry and exit, never while a job runs.
  void RunJobs(std::unique_lock<std::mutex>& lock);

  const std::vector<Task> tasks_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  bool ended_ = false;                      // guarded by mutex_: the thread takes no more jobs
  std::jthread thread_;                     // last: started once the rest is made
};

}  // namespace qf
