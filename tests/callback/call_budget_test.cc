// A budget is the cancellation of the outside requests made under it: abandoned, from any thread
// and as often as it comes, it cuts the connection of a transfer in flight at once and every one
// opened afterwards.
#include "callback/call_budget.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;

// A connected pair of sockets: a transfer's end and the server's.
struct SocketPair {
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  ~SocketPair() { close(ends[1]); }
  // What the transfer's end reads now: 0 once it is shut down, -1 while it would wait.
  ssize_t Read() const {
    char byte;
    return recv(ends[0], &byte, 1, MSG_DONTWAIT);
  }
  int ends[2] = {-1, -1};
};

TEST(CallBudgetTest, AbandonedFromTwoThreadsItCutsTransfersInFlightAndLater) {
  const auto deadline = CallBudget::Clock::now() + 1min;
  CallBudget budget(deadline);
  EXPECT_EQ(budget.deadline(), deadline);
  EXPECT_EQ(budget.transfers().deadline(), deadline);
  SocketPair inFlight;
  budget.transfers().Track(inFlight.ends[0]);
  EXPECT_EQ(inFlight.Read(), -1);  // waiting for the answer
  EXPECT_FALSE(budget.abandoned());

  std::thread other([&] { budget.Abandon(); });
  budget.Abandon();
  other.join();
  EXPECT_TRUE(budget.abandoned());
  EXPECT_TRUE(budget.transfers().cancelled());
  EXPECT_EQ(inFlight.Read(), 0);  // woken: the transfer fails as a broken connection

  SocketPair later;
  budget.transfers().Track(later.ends[0]);
  EXPECT_EQ(later.Read(), 0);
  budget.transfers().CloseAndForget(inFlight.ends[0]);
  budget.transfers().CloseAndForget(later.ends[0]);
}

}  // namespace
}  // namespace qf
