// A budget's abandonment: its callbacks run once, without its lock (so that they may call out or
// forget themselves), and never after Forget has returned, even while one runs on another thread.
#include "callback/call_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

CallBudget::Clock::time_point Later() { return CallBudget::Clock::now() + 1min; }

TEST(CallBudgetTest, EachCallbackRunsOnceUnlessForgotten) {
  CallBudget budget(Later());
  int first = 0;
  int forgotten = 0;
  budget.OnAbandon([&] { ++first; });
  budget.Forget(budget.OnAbandon([&] { ++forgotten; }));
  budget.Abandon();
  budget.Abandon();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(forgotten, 0);
  EXPECT_TRUE(budget.abandoned());
  // One registered after the abandonment runs at once, and forgetting it afterwards returns.
  int late = 0;
  budget.Forget(budget.OnAbandon([&] { ++late; }));
  EXPECT_EQ(late, 1);
}

TEST(CallBudgetTest, ACallbackMayCallOutAndForgetItself) {
  CallBudget budget(Later());
  size_t id = 0;
  bool abandonedSeen = false;
  id = budget.OnAbandon([&] {
    abandonedSeen = budget.abandoned();  // the budget's lock is not held
    budget.Forget(id);
  });
  budget.Abandon();
  EXPECT_TRUE(abandonedSeen);
}

// The owner of a callback forgets it while it runs on the abandoning thread: Forget returns only
// once it has finished, so that the owner never goes away under it.
TEST(CallBudgetTest, ForgetWaitsForTheCallbackRunningOnAnotherThread) {
  CallBudget budget(Later());
  std::promise<void> started;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  const size_t id = budget.OnAbandon([&] {
    started.set_value();
    released.wait();
    finished = true;
  });
  std::thread abandoning([&] { budget.Abandon(); });
  started.get_future().wait();
  std::future<void> forgetting = std::async(std::launch::async, [&] { budget.Forget(id); });
  EXPECT_EQ(forgetting.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  forgetting.wait();
  EXPECT_TRUE(finished);
  abandoning.join();
}

}  // namespace
}  // namespace qf
