/*
 * Tests InProcessDeliveryRecord, which joins repeated deliveries of one message key. Arrive
 * registers a waiter and reports whether it was the first arrival, and Finish hands the answer to
 * every waiter still waiting. Later arrivals get the kept answer straight away, GiveUp withdraws a
 * waiter by its ticket, and finished entries are dropped once their keep time passes. The
 * fixture's waiters append name:reply to got, so the order and number of deliveries can be
 * checked.
 */
#include "callback/in_process_delivery_record.h"

#include <gtest/gtest.h>

#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryRecord::Clock;

class DeliveryRecordTest : public ::testing::Test {
 protected:
  // A waiter that notes what it got under `name`.
  DeliveryRecord::Waiter Note(std::string name) {
    // name is captured by value, so each waiter keeps its own label after Note returns.
    return [this, name](const Answer& answer) { got.push_back(name + ":" + answer.reply); };
  }
  static Answer Reply(std::string text) {
    return {std::move(text), false, "text", "text reply", {}};
  }

  InProcessDeliveryRecord record;
  std::vector<std::string> got;
  const Clock::time_point t0 = Clock::now();
};

TEST_F(DeliveryRecordTest, EveryDeliveryGetsTheFirstOnesAnswer) {
  const auto first = record.Arrive("m", t0, Note("first"));
  const auto second = record.Arrive("m", t0 + 5s, Note("second"));
  EXPECT_TRUE(first.first);
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.firstArrival, t0);
  EXPECT_TRUE(record.Arrive("other", t0 + 5s, Note("other")).first);
  EXPECT_TRUE(got.empty());

  // Finish returns whether any delivery was given up on: false here, true in the next test.
  EXPECT_FALSE(record.Finish("m", Reply("A"), t0 + 6s));
  EXPECT_EQ(got, (std::vector<std::string>{"first:A", "second:A"}));
  // Later deliveries get the kept answer at once, for 30 s.
  const auto third = record.Arrive("m", t0 + 10s, Note("third"));
  EXPECT_FALSE(third.first);
  EXPECT_EQ(got.back(), "third:A");
  // The answer is kept for 30 s after the Finish at t0+6s. An arrival 29 s later still gets it;
  // one 31 s later is a new first arrival.
  EXPECT_FALSE(record.Arrive("m", t0 + 6s + 29s, Note("fourth")).first);
  EXPECT_TRUE(record.Arrive("m", t0 + 6s + 31s, Note("new")).first);  // forgotten: new work
  // These four are first, second, third and fourth; the waiter named "new" has not been called.
  EXPECT_EQ(got.size(), 4u);
}

TEST_F(DeliveryRecordTest, ADeliveryGivenUpOnIsNotAnsweredAndTheAnswerIsLate) {
  record.Arrive("m", t0, Note("first"));
  const auto last = record.Arrive("m", t0 + 10s, Note("last"));
  // A ticket can be given up once; a second try returns false.
  EXPECT_TRUE(record.GiveUp("m", last.ticket));
  EXPECT_FALSE(record.GiveUp("m", last.ticket));  // once
  EXPECT_TRUE(record.Finish("m", Reply("A"), t0 + 20s));
  EXPECT_EQ(got, (std::vector<std::string>{"first:A"}));
  // Too late to give up once the answer came.
  const auto after = record.Arrive("m", t0 + 21s, Note("after"));
  // Once the answer exists it is handed over on arrival, so there is nothing left to give up.
  EXPECT_FALSE(record.GiveUp("m", after.ticket));
}

TEST_F(DeliveryRecordTest, FinishedMessagesAreDroppedAfterTheirTime) {
  for (int i = 0; i < 100; ++i) {
    const std::string key = "m" + std::to_string(i);
    record.Arrive(key, t0, Note(key));
    record.Finish(key, Reply("A"), t0 + 1s);
  }
  record.Arrive("in progress", t0, Note("p"));
  EXPECT_EQ(record.size(), 101u);
  // This arrival comes 31 s after the finishes at t0+1s, so all 100 finished entries are dropped.
  // That leaves the one in progress and "late".
  record.Arrive("late", t0 + 32s, Note("late"));
  EXPECT_EQ(record.size(), 2u);  // the one in progress stays, however old
}

}  // namespace
}  // namespace qf
