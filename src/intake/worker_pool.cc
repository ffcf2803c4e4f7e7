#include "intake/worker_pool.h"

namespace qf {

WorkerPool::WorkerPool(size_t maxWorkers, std::chrono::milliseconds idleEnd)
    : maxWorkers_(maxWorkers == 0 ? 1 : maxWorkers),
      idleEnd_(idleEnd),
      starter_([this] { StartThreads(); }) {}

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
    startWanted_.wait(lock, [this] { return toStart_ < starting_ || !ended_.empty() || joining_; });
    JoinEnded(lock);
    // Threads promised are started even when joining: the jobs queued for them must run.
    const size_t count = starting_ - toStart_;
    if (count == 0) {
      if (joining_) return;  // nothing promised
      continue;
    }
    toStart_ += count;
    unfiled_ += count;
    lock.unlock();
    // Started here, not by whoever submits: the endpoint's I/O thread must not pay for it.
    std::vector<std::thread> started;
    for (size_t i = 0; i < count; ++i) started.emplace_back([this] { Run(); });
    lock.lock();
    for (std::thread& thread : started) {
      const std::thread::id id = thread.get_id();
      threads_.emplace(id, std::move(thread));
    }
    unfiled_ -= count;
  }
}

void WorkerPool::JoinEnded(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> ending;
  std::vector<std::thread::id> later;
  for (const std::thread::id id : ended_) {
    const auto it = threads_.find(id);
    if (it == threads_.end()) {
      later.push_back(id);  // ended before the starter filed it: joined next time
      continue;
    }
    ending.push_back(std::move(it->second));
    threads_.erase(it);
  }
  ended_ = std::move(later);
  if (ending.empty()) return;
  lock.unlock();
  for (std::thread& thread : ending) thread.join();  // each has returned from Run
  lock.lock();
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  --starting_;
  --toStart_;
  for (;;) {
    ++waitingThreads_;
    const auto wanted = [this] { return !queue_.empty() || joining_; };
    const bool woken = idleEnd_.count() > 0 ? wake_.wait_for(lock, idleEnd_, wanted)
                                            : (wake_.wait(lock, wanted), true);
    --waitingThreads_;
    if (!woken) {
      // No work for the idle time: this thread ends, and a later burst may start another.
      --promised_;
      ended_.push_back(std::this_thread::get_id());
      startWanted_.notify_one();
      return;
    }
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

size_t WorkerPool::ThreadCount() {
  std::lock_guard lock(mutex_);
  // A thread runs its first job before the starter files it.
  return threads_.size() + unfiled_;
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
    for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
    threads_.clear();
    ended_.clear();
  }
  wake_.notify_all();
  // Each thread leaves only once the queue is empty, so every accepted job has run.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace qf
