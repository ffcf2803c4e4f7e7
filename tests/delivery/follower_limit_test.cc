// The limit of work per follower, counted in this process: the window's edges, telling once per
// window, work counted once however often it is counted, and followers forgotten once quiet. And
// the hint for unreadable messages, given once per follower in its window.
#include "delivery/follower_limit.h"

#include <gtest/gtest.h>

#include <vector>

#include "delivery/follower_hints.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Verdict = FollowerLimit::Verdict;

class FollowerLimitTest : public ::testing::Test {
 protected:
  Verdict Count(const std::string& follower, const std::string& work, unsigned perMinute = 3) {
    return limit_.CountNow(follower, work, perMinute);
  }

  LocalFollowerLimit::Clock::time_point now_{std::chrono::hours(1)};
  LocalFollowerLimit limit_{[this] { return now_; }};
};

TEST_F(FollowerLimitTest, AWindowOfAMinuteFromEachStart) {
  EXPECT_EQ(Count("f", "w1"), Verdict::kAllowed);
  now_ += 20s;
  EXPECT_EQ(Count("f", "w2"), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w3"), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w4"), Verdict::kTell);     // over: told once
  EXPECT_EQ(Count("f", "w5"), Verdict::kQuiet);    // and then quiet
  EXPECT_EQ(Count("g", "w1"), Verdict::kAllowed);  // another follower has a count of its own
  now_ += 39s;                                     // 59 s after the first start
  EXPECT_EQ(Count("f", "w6"), Verdict::kQuiet);
  now_ += 1s;  // 60 s: the first start has left the window
  EXPECT_EQ(Count("f", "w7"), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w8"), Verdict::kQuiet);  // told 40 s ago: not again yet
  now_ += 20s;                                   // the told window and the next two starts are over
  EXPECT_EQ(Count("f", "w9"), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w10"), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w11"), Verdict::kTell);
}

TEST_F(FollowerLimitTest, WorkCountedAgainIsCountedOnce) {
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Count("f", "same"), Verdict::kAllowed) << i;
  EXPECT_EQ(Count("f", "w2", 2), Verdict::kAllowed);
  EXPECT_EQ(Count("f", "w3", 2), Verdict::kTell);
  EXPECT_EQ(Count("f", "same", 2), Verdict::kAllowed);  // already started: not refused now
}

TEST_F(FollowerLimitTest, QuietFollowersAreForgotten) {
  for (int i = 0; i < 100; ++i) Count("f" + std::to_string(i), "w");
  EXPECT_EQ(limit_.size(), 100u);
  now_ += 61s;
  Count("late", "w");
  EXPECT_EQ(limit_.size(), 1u);
}

// With nobody writing any more, the endpoint's sweep alone lets the crowd go; a follower still
// told within the window, or with work in it, stays.
TEST_F(FollowerLimitTest, TheSweepForgetsQuietFollowersWithoutAnotherCount) {
  for (int i = 0; i < 100; ++i) Count("f" + std::to_string(i), "w");
  for (int i = 0; i < 3; ++i) Count("busy", "w" + std::to_string(i), 2);  // told at the third
  now_ += 30s;
  Count("recent", "w");
  limit_.Sweep();
  EXPECT_EQ(limit_.size(), 102u);
  now_ += 31s;  // 61 s after the crowd, 31 s after "recent"
  limit_.Sweep();
  EXPECT_EQ(limit_.size(), 1u);
  EXPECT_EQ(Count("recent", "other", 1), Verdict::kTell);  // its work is still counted
  now_ += 60s;
  limit_.Sweep();
  EXPECT_EQ(limit_.size(), 0u);
}

TEST(FollowerHintsTest, OncePerFollowerInTenMinutes) {
  LocalFollowerHints::Clock::time_point now{std::chrono::hours(1)};
  LocalFollowerHints hints{[&now] { return now; }};
  EXPECT_TRUE(hints.ClaimNow("f"));
  EXPECT_FALSE(hints.ClaimNow("f"));
  EXPECT_TRUE(hints.ClaimNow("g"));  // each follower their own
  now += 599s;
  EXPECT_FALSE(hints.ClaimNow("f"));
  hints.Sweep();
  EXPECT_EQ(hints.size(), 2u);
  now += 1s;
  EXPECT_TRUE(hints.ClaimNow("f"));  // ten minutes on: once more, and then not for ten more
  EXPECT_FALSE(hints.ClaimNow("f"));
  hints.Sweep();  // the one hinted ten minutes ago goes
  EXPECT_EQ(hints.size(), 1u);
}

}  // namespace
}  // namespace qf
