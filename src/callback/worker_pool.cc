#include "callback/worker_pool.h"

namespace qf {

WorkerPool::WorkerPool(size_t maxWorkers) : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers) {}

WorkerPool::~WorkerPool() { Join(); }

bool WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (joining_) return false;
    queue_.push_back(std::move(job));
    // A thread that was woken but has not taken its job yet still counts as waiting, so compare
    // the jobs waiting with the threads that will take them, not with "is any thread waiting".
    if (queue_.size() > waitingThreads_ && threads_.size() < maxWorkers_) {
      threads_.emplace_back([this] { Run(); });
    }
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waitingThreads_;
    wake_.wait(lock, [this] { return !queue_.empty() || joining_; });
    --waitingThreads_;
    if (queue_.empty()) return;  // joining, nothing left
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the pool counts it finished
    lock.lock();
    --running_;
    if (queue_.empty() && running_ == 0) idle_.notify_all();
  }
}

bool WorkerPool::WaitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return queue_.empty() && running_ == 0; });
}

void WorkerPool::Join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    joining_ = true;
    threads = std::move(threads_);
    threads_.clear();
  }
  wake_.notify_all();
  // Each thread leaves only once the queue is empty, so every accepted job has run.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace qf
