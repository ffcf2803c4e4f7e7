// Several tasks on one thread, each at its own interval, and the jobs handed to that thread.
#include "app/periodic_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

namespace qf {
namespace {

using namespace std::chrono_literals;

template <typename Holds>
bool Within(std::chrono::milliseconds limit, Holds holds) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!holds() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return holds();
}

TEST(PeriodicTaskTest, TasksShareOneThreadEachAtItsInterval) {
  std::atomic<int> often{0}, atOnce{0}, rarely{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  const auto note = [&] {
    std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  };
  {
    PeriodicTask tasks({{10ms, [&] { note(), ++often; }},
                        {1h, [&] { note(), ++atOnce; }, PeriodicTask::FirstRun::kAtOnce},
                        {1h, [&] { ++rarely; }}});
    EXPECT_TRUE(Within(5s, [&] { return often >= 3; }));
    std::atomic<bool> ran{false};
    std::function<void()> job = [&] { note(), ran = true; };
    EXPECT_TRUE(tasks.Post(job));
    EXPECT_TRUE(Within(5s, [&] { return ran.load(); }));
  }  // stops without waiting for the hour
  EXPECT_EQ(atOnce, 1);
  EXPECT_EQ(rarely, 0);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace qf
