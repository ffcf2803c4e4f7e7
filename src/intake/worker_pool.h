// At most N jobs run at once; further jobs wait their turn in arrival order, and none is dropped.
// Threads are started as the load needs them, up to N: a job waits only when N jobs are running.
// They are started by a thread of the pool's own, so that submitting never costs the submitter a
// thread's start (the endpoint submits from its I/O thread). A thread that has had no job for the
// idle time given (0: never) ends, and with it its stack and whatever it cached (converters,
// compiled expressions): after a burst the pool shrinks back; the starter joins it.
//
// Any thread may submit. Join (or the destructor) runs every job already accepted to its end and
// joins every thread, so no job outlives the pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace qf {

class WorkerPool {
 public:
  static constexpr std::chrono::seconds kIdleEnd{30};

  explicit WorkerPool(size_t maxWorkers,
                      std::chrono::milliseconds idleEnd = std::chrono::milliseconds(kIdleEnd));
  ~WorkerPool();  // as Join
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Any thread. False, without taking the job, once Join has begun.
  bool Submit(std::function<void()> job);

  // Any thread. Waits until no job is queued or running, or until `deadline`; true when idle.
  bool WaitUntilIdle(std::chrono::steady_clock::time_point deadline);

  // Stops taking jobs, runs the queued ones, waits for them and the running ones, and joins the
  // threads. Not from a job.
  void Join();

  // Any thread: threads started and not ended (for tests).
  size_t ThreadCount();

 private:
  void Run();
  // The starter thread: starts the threads Submit asked for.
  void StartThreads();

  // Joins the threads that ended for want of work. With mutex_ held; lets it go while joining.
  void JoinEnded(std::unique_lock<std::mutex>& lock);

  const size_t maxWorkers_;
  const std::chrono::milliseconds idleEnd_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a job arrived, or joining
  std::condition_variable idle_;  // the last job finished
  // State below is guarded by mutex_.
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> ended_;  // threads that ended for want of work, to be joined
  size_t promised_ = 0;                 // threads started or asked for: at most maxWorkers_
  size_t starting_ = 0;                 // asked for and not running yet
  size_t toStart_ = 0;                  // of those, the ones the starter has begun to start
  size_t unfiled_ = 0;  // started by the starter and not yet in threads_ (they may be running)
  size_t waitingThreads_ = 0;  // threads waiting for a job; a woken one counts until it takes one
  size_t running_ = 0;
  bool joining_ = false;
  std::condition_variable startWanted_;  // Submit asked for threads, a thread ended, or joining
  std::thread starter_;                  // last: it uses everything above
};

}  // namespace qf
