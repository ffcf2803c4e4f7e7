#include "callback/worker_pool.h"

namespace qf {

WorkerPool::WorkerPool(size_t maxWorkers)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers), starter_([this] { StartThreads(); }) {}

WorkerPool::~WorkerPool() { Join(); }

bool WorkerPool::Submit(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    if (joining_) return false;
    queue_.push_back(std::move(job));
    // A thread that was woken but has not taken its job yet still counts as waiting, and so does
    // one being started, so compare the jobs waiting with the threads that will take them, not
    // with "is any thread waiting".
    if (queue_.size() > waitingThreads_ + starting_ && promised_ < maxWorkers_) {
      ++promised_;
      ++starting_;
      startWanted_.notify_one();
    }
  }
  wake_.notify_one();
  return true;
}

void WorkerPool::StartThreads() {
  std::unique_lock lock(mutex_);
  for (;;) {
    startWanted_.wait(lock, [this] { return toStart_ < starting_ || joining_; });
    // Threads promised are started even when joining: the jobs queued for them must run.
    const size_t count = starting_ - toStart_;
    if (count == 0) return;  // joining, nothing promised
    toStart_ += count;
    lock.unlock();
    // Started here, not by whoever submits: the endpoint's I/O thread must not pay for it.
    std::vector<std::thread> started;
    for (size_t i = 0; i < count; ++i) started.emplace_back([this] { Run(); });
    lock.lock();
    for (std::thread& thread : started) threads_.push_back(std::move(thread));
  }
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  --starting_;
  --toStart_;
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
  {
    std::lock_guard lock(mutex_);
    if (joining_ && !starter_.joinable()) return;
    joining_ = true;
  }
  startWanted_.notify_all();
  if (starter_.joinable()) starter_.join();  // every thread promised is started by then
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads = std::move(threads_);
    threads_.clear();
  }
  wake_.notify_all();
  // Each thread leaves only once the queue is empty, so every accepted job has run.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace qf
