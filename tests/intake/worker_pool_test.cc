#include "intake/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their slot until the test opens the gate, counting how many run at once.
class Gate {
 public:
  void Pass() {
    const int now = ++active_;
    int seen = peak_.load();
    while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
    }
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [this] { return open_; });
    --active_;
  }
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Waits (bounded) until exactly `n` jobs are inside.
  bool WaitForActive(int n) {
    for (int i = 0; i < 500 && active_ != n; ++i) std::this_thread::sleep_for(2ms);
    return active_ == n;
  }
  int active() const { return active_; }
  int peak() const { return peak_; }

 private:
  std::atomic<int> active_{0};
  std::atomic<int> peak_{0};
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

TEST(WorkerPool, RunsAtMostNAtOnceAndDropsNothing) {
  WorkerPool pool(3);
  Gate gate;
  std::atomic<int> finished{0};
  for (int i = 0; i < 20; ++i) {
    pool.Submit([&] {
      gate.Pass();
      ++finished;
    });
  }
  ASSERT_TRUE(gate.WaitForActive(3));
  std::this_thread::sleep_for(50ms);  // a fourth would have started by now
  EXPECT_EQ(gate.active(), 3);
  gate.Open();
  pool.Join();
  EXPECT_EQ(finished, 20);
  EXPECT_EQ(gate.peak(), 3);
}

TEST(WorkerPool, WaitingJobsRunInArrivalOrder) {
  WorkerPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    pool.Submit([&, i] {
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
  }
  pool.Join();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, ABurstStartsAThreadForEveryJobUpToTheBound) {
  WorkerPool pool(20);
  {
    // Three threads that have run a job and now wait for the next.
    Gate warm;
    for (int i = 0; i < 3; ++i) pool.Submit([&] { warm.Pass(); });
    ASSERT_TRUE(warm.WaitForActive(3));
    warm.Open();
    ASSERT_TRUE(pool.WaitUntilIdle(std::chrono::steady_clock::now() + 5s));
  }
  // Woken threads that have not taken their job yet must not stand in for new ones.
  Gate gate;
  for (int i = 0; i < 20; ++i) pool.Submit([&] { gate.Pass(); });
  EXPECT_TRUE(gate.WaitForActive(20));
  gate.Open();
}

TEST(WorkerPool, ThreadsWithoutWorkEndAndABurstLaterStartsThemAgain) {
  WorkerPool pool(8, 100ms);
  for (int round = 0; round < 2; ++round) {
    Gate gate;
    for (int i = 0; i < 8; ++i) pool.Submit([&] { gate.Pass(); });
    ASSERT_TRUE(gate.WaitForActive(8)) << round;
    EXPECT_EQ(pool.ThreadCount(), 8u);
    gate.Open();
    ASSERT_TRUE(pool.WaitUntilIdle(std::chrono::steady_clock::now() + 5s));
    // Idle for longer than 100 ms: every thread ends and is joined.
    for (int i = 0; i < 200 && pool.ThreadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.ThreadCount(), 0u) << round;
  }
  // A job that comes as the last thread ends still runs.
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) {
    pool.Submit([&] { ++ran; });
    std::this_thread::sleep_for(std::chrono::milliseconds(95 + i % 10));
  }
  ASSERT_TRUE(pool.WaitUntilIdle(std::chrono::steady_clock::now() + 5s));
  EXPECT_EQ(ran, 20);
}

TEST(WorkerPool, JoinRunsEveryAcceptedJobAndRefusesLaterOnes) {
  WorkerPool pool(1);
  Gate gate;
  std::atomic<int> finished{0};
  pool.Submit([&] {
    gate.Pass();
    ++finished;
  });
  for (int i = 0; i < 5; ++i) pool.Submit([&] { ++finished; });
  ASSERT_TRUE(gate.WaitForActive(1));
  EXPECT_FALSE(pool.WaitUntilIdle(std::chrono::steady_clock::now() + 20ms));
  std::thread opener([&] {
    std::this_thread::sleep_for(20ms);
    gate.Open();
  });
  pool.Join();  // waits for the running job, then runs the queued ones
  opener.join();
  EXPECT_EQ(finished, 6);
  EXPECT_FALSE(pool.Submit([&] { finished += 100; }));
  EXPECT_EQ(finished, 6);
}

}  // namespace
}  // namespace qf
