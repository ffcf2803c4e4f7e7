// The record of deliveries over the ledger of a lone instance (everything at once, in order), and
// over a scripted ledger whose answers the test hands back when it chooses, as a shared ledger
// answers later: the orders in which a claim, an answer, a give-up, a lookup, a release and a
// take-over can meet.
#include "delivery/delivery_record.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "delivery/answer_codec.h"
#include "fakes/scripted_ledger.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryRecord::Clock;
using Arrival = DeliveryRecord::Arrival;

Answer Reply(std::string text) {
  return {std::move(text), false, Kind::kText, Outcome::kTextReply};
}

template <typename Ledger>
class RecordFixture : public ::testing::Test {
 protected:
  // A waiter that notes what it got under `name`.
  DeliveryRecord::Waiter Note(std::string name) {
    return [this, name](const Answer& answer, bool) {
      got.push_back(name + ":" +
                    (answer.outcome == Outcome::kReleased ? "released" : answer.reply));
    };
  }
  // Arrives and keeps what the record says of it, once it says it.
  std::optional<Arrival>& Arrive(const std::string& key, Clock::time_point at, std::string name) {
    arrivals.emplace_back();
    std::optional<Arrival>& arrival = arrivals.back();
    record.Arrive(key, at, Note(std::move(name)),
                  [&arrival](const Arrival& said) { arrival = said; });
    return arrival;
  }
  std::optional<bool> GiveUp(const Arrival& arrival) {
    std::optional<bool> said;
    record.GiveUp(arrival.name, arrival.ticket, [&](bool gaveUp) { said = gaveUp; });
    return said;
  }
  std::optional<bool> Settle(const Arrival& arrival, const Answer& answer, Clock::time_point at) {
    std::optional<bool> said;
    record.Settle(arrival.name, answer, at, [&](bool missed) { said = missed; });
    return said;
  }

  asio::io_context io;
  Ledger ledger;
  DeliveryRecord record{io, ledger, 2s};
  std::deque<std::optional<Arrival>> arrivals;
  std::vector<std::string> got;
  const Clock::time_point t0 = Clock::now();
};

using DeliveryRecordTest = RecordFixture<LocalLedger>;

TEST_F(DeliveryRecordTest, EveryDeliveryGetsTheFirstOnesAnswer) {
  const auto first = *Arrive("m", t0, "first");
  const auto second = *Arrive("m", t0 + 5s, "second");
  EXPECT_TRUE(first.first);
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.firstArrival, t0);
  EXPECT_TRUE(Arrive("other", t0 + 5s, "other")->first);
  EXPECT_TRUE(got.empty());

  EXPECT_EQ(Settle(first, Reply("A"), t0 + 6s), false);
  EXPECT_EQ(got, (std::vector<std::string>{"first:A", "second:A"}));
  // Later deliveries get the kept answer at once, for 30 s.
  EXPECT_FALSE(Arrive("m", t0 + 10s, "third")->first);
  EXPECT_EQ(got.back(), "third:A");
  EXPECT_FALSE(Arrive("m", t0 + 6s + 29s, "fourth")->first);
  EXPECT_TRUE(Arrive("m", t0 + 6s + 31s, "new")->first);  // forgotten: new work
  EXPECT_EQ(got.size(), 4u);
  // A message without an identity is every delivery's own.
  EXPECT_TRUE(Arrive("", t0 + 40s, "anonymous")->first);
  EXPECT_TRUE(Arrive("", t0 + 40s, "anonymous")->first);
}

TEST_F(DeliveryRecordTest, ADeliveryGivenUpOnIsNotAnsweredAndTheAnswerIsLate) {
  const auto first = *Arrive("m", t0, "first");
  const auto last = *Arrive("m", t0 + 10s, "last");
  EXPECT_EQ(GiveUp(last), true);
  EXPECT_EQ(GiveUp(last), false);  // once
  EXPECT_EQ(Settle(first, Reply("A"), t0 + 20s), true);
  EXPECT_EQ(got, (std::vector<std::string>{"first:A"}));
  // Too late to give up once the answer came.
  const auto after = *Arrive("m", t0 + 21s, "after");
  EXPECT_EQ(GiveUp(after), false);
}

TEST(DeliveryRecordExpiryTest, KeptAnswersGoOnTheirOwnWithoutAnotherArrival) {
  asio::io_context io;
  LocalLedger ledger;
  DeliveryRecord record(io, ledger, 2s, 100ms);
  for (int i = 0; i < 1000; ++i) {
    const std::string key = "m" + std::to_string(i);
    record.Arrive(
        key, Clock::now(), [](const Answer&, bool) {},
        [&](const Arrival& arrival) {
          record.Settle(arrival.name, Reply("A"), Clock::now(), [](bool) {});
        });
  }
  record.Arrive(
      "in progress", Clock::now(), [](const Answer&, bool) {}, [](const Arrival&) {});
  EXPECT_EQ(record.size(), 1001u);
  for (int i = 0; i < 100 && record.size() > 1; ++i) io.run_for(20ms);
  EXPECT_EQ(record.size(), 1u);  // the one in progress stays
}

TEST_F(DeliveryRecordTest, SettledMessagesAreDroppedAfterTheirTime) {
  for (int i = 0; i < 100; ++i) {
    const std::string key = "m" + std::to_string(i);
    Settle(*Arrive(key, t0, key), Reply("A"), t0 + 1s);
  }
  Arrive("in progress", t0, "p");
  EXPECT_EQ(record.size(), 101u);
  Arrive("late", t0 + 32s, "late");
  EXPECT_EQ(record.size(), 2u);  // the one in progress stays, however old
}

using SharedRecordTest = RecordFixture<testing::ScriptedLedger>;

TEST_F(SharedRecordTest, DeliveriesWaitToHearWhichInstanceWorksAndWhenTheMessageFirstCame) {
  auto& first = Arrive("m", t0, "first");
  auto& second = Arrive("m", t0 + 1s, "second");  // while the claim is out
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  ASSERT_EQ(ledger.claims.size(), 1u);  // one claim per message, not per delivery
  // Claimed 9 s ago by another instance: both deliveries are timed from then.
  const Clock::time_point asked = Clock::now();
  ledger.claims.front().done({false, 9000ms, std::nullopt});
  ASSERT_TRUE(first && second);
  EXPECT_FALSE(first->first);
  EXPECT_FALSE(second->first);
  EXPECT_LE(first->firstArrival, asked - 9000ms + 1s);
  EXPECT_EQ(second->firstArrival, first->firstArrival);
  // Its answer, published by the other instance, reaches both.
  ledger.watcher_.onAnswer(first->name, EncodeAnswer(Reply("X")));
  EXPECT_EQ(got, (std::vector<std::string>{"first:X", "second:X"}));

  // A claim that finds the answer stored gives it at once.
  auto& stored = Arrive("n", t0, "stored");
  ledger.claims.back().done({false, 3000ms, EncodeAnswer(Reply("Y"))});
  EXPECT_FALSE(stored->first);
  EXPECT_EQ(got.back(), "stored:Y");
  // A claim won here, or out of the ledger's reach, is this instance's work.
  auto& mine = Arrive("o", t0, "mine");
  ledger.claims.back().done(LedgerClaim{});
  EXPECT_TRUE(mine->first);
}

TEST_F(SharedRecordTest, AGiveUpAndAnAnswerAgreeWhicheverTheLedgerHeardFirst) {
  // The ledger says the answer came first: the delivery gets it, not the empty reply.
  const auto first = *[&]() -> auto& {
    auto& arrival = Arrive("m", t0, "first");
    ledger.claims.back().done(LedgerClaim{});
    return arrival;
  }
  ();
  const auto last = *Arrive("m", t0 + 10s, "last");
  std::optional<bool> gaveUp;
  record.GiveUp(last.name, last.ticket, [&](bool said) { gaveUp = said; });
  EXPECT_FALSE(gaveUp);  // waits for the ledger
  ledger.giveUps.front().done({true, EncodeAnswer(Reply("A"))});
  EXPECT_EQ(gaveUp, false);
  EXPECT_EQ(got, (std::vector<std::string>{"last:A"}));

  // Out of the ledger's reach, the answer settled here meanwhile came first.
  const auto again = *Arrive("m", t0 + 11s, "again");
  record.GiveUp(again.name, again.ticket, [&](bool said) { gaveUp = said; });
  std::optional<bool> missed;
  record.Settle(first.name, Reply("B"), t0 + 12s, [&](bool said) { missed = said; });
  EXPECT_EQ(got, (std::vector<std::string>{"last:A", "first:B"}));
  ledger.giveUps.back().done({false, std::nullopt});
  EXPECT_EQ(gaveUp, false);
  EXPECT_EQ(got.back(), "again:B");
  // And the ledger's word on the answer: a delivery elsewhere was given up on.
  ledger.settles.back().done({true, true});
  EXPECT_EQ(missed, true);
}

TEST_F(SharedRecordTest, AMessageWorkedOnElsewhereIsLookedUpAndGivenUpOnInTime) {
  auto& waiting = Arrive("m", t0, "waiting");
  ledger.claims.back().done({false, 100ms, std::nullopt});
  auto& forgotten = Arrive("n", t0, "forgotten");
  ledger.claims.back().done({false, 100ms, std::nullopt});
  // Looked up about every second: one answer is there, the other never comes.
  for (int i = 0; i < 40 && ledger.lookUps.empty(); ++i) io.run_for(100ms);
  ASSERT_FALSE(ledger.lookUps.empty());
  auto [names, done] = std::move(ledger.lookUps.front());
  ASSERT_EQ(names.size(), 2u);
  std::vector<LedgerEntry> entries(2);
  entries[names[0] == waiting->name ? 0 : 1].answer = EncodeAnswer(Reply("X"));
  done(entries);
  EXPECT_EQ(got, (std::vector<std::string>{"waiting:X"}));
  // The other, unanswered for 2 s (this record's bound), gets the empty reply.
  for (int i = 0; i < 40 && got.size() < 2; ++i) io.run_for(100ms);
  EXPECT_EQ(got.back(), "forgotten:");
  EXPECT_FALSE(forgotten->first);
}

TEST_F(DeliveryRecordTest, AReleasedMessageClosesItsDeliveriesAndKeepsNothing) {
  const auto first = *Arrive("m", t0, "first");
  Arrive("m", t0 + 5s, "second");
  bool released = false;
  record.Release(first.name, [&] { released = true; });
  EXPECT_TRUE(released);
  EXPECT_EQ(got, (std::vector<std::string>{"first:released", "second:released"}));
  EXPECT_EQ(record.size(), 0u);
  // WeChat's next delivery is worked on anew: nothing of the abandoned work was kept.
  EXPECT_TRUE(Arrive("m", t0 + 10s, "third")->first);
}

TEST_F(SharedRecordTest, WorkReleasedOrLeftByAnotherInstanceIsTakenOverHere) {
  struct Case {
    const char* how;
    bool byLookUp;  // the ledger found it unclaimed, rather than told of a release
  };
  for (const Case& c : {Case{"released", false}, Case{"lapsed", true}}) {
    SCOPED_TRACE(c.how);
    const std::string key = std::string("m-") + c.how;
    auto& waiting = Arrive(key, Clock::now(), "waiting");
    const Clock::time_point asked = Clock::now();
    ledger.claims.back().done({false, 4000ms, std::nullopt});
    ASSERT_FALSE(waiting->first);
    const Clock::time_point firstArrival = waiting->firstArrival;
    EXPECT_LE(firstArrival, asked - 4000ms + 1s);
    if (c.byLookUp) {
      // Found unclaimed by two look-ups in a row, not by one: a claim may be missing for a
      // moment after Redis restarted empty.
      const size_t claims = ledger.claims.size();
      for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(ledger.claims.size(), claims);
        for (int i = 0; i < 40 && ledger.lookUps.empty(); ++i) io.run_for(100ms);
        ASSERT_FALSE(ledger.lookUps.empty());
        auto [names, done] = std::move(ledger.lookUps.front());
        ledger.lookUps.pop_front();
        done(std::vector<LedgerEntry>(names.size(), LedgerEntry{std::nullopt, false}));
      }
    } else {
      ledger.watcher_.onReleased(waiting->name);
    }
    // The record claims it; while the claim is out another delivery waits to hear of it.
    ASSERT_FALSE(ledger.claims.empty());
    auto& meanwhile = Arrive(key, Clock::now(), "meanwhile");
    EXPECT_FALSE(meanwhile);
    ledger.claims.back().done({true, 4500ms, std::nullopt});
    // The waiting delivery's work starts here, timed from the message's first arrival.
    EXPECT_TRUE(waiting->first);
    EXPECT_TRUE(waiting->takenOver);
    EXPECT_EQ(waiting->firstArrival, firstArrival);
    ASSERT_TRUE(meanwhile);
    EXPECT_FALSE(meanwhile->first);
    // Settled here, it reaches every delivery waiting here.
    std::optional<bool> missed;
    record.Settle(waiting->name, Reply("T"), Clock::now(), [&](bool said) { missed = said; });
    ledger.settles.back().done({true, false});
    EXPECT_EQ(missed, false);
    EXPECT_EQ(got, (std::vector<std::string>{"waiting:T", "meanwhile:T"}));
    got.clear();
  }
}

TEST_F(SharedRecordTest, WorkTakenOverByAThirdInstanceFirstIsStillWaitedFor) {
  auto& waiting = Arrive("m", t0, "waiting");
  ledger.claims.back().done({false, 1000ms, std::nullopt});
  ledger.watcher_.onReleased(waiting->name);
  ledger.claims.back().done({false, 1100ms, std::nullopt});
  EXPECT_FALSE(waiting->takenOver);
  ledger.watcher_.onAnswer(waiting->name, EncodeAnswer(Reply("Z")));
  EXPECT_EQ(got, (std::vector<std::string>{"waiting:Z"}));
  // A release of a message answered here already changes nothing.
  ledger.watcher_.onReleased(waiting->name);
  EXPECT_EQ(ledger.claims.size(), 2u);
}

TEST_F(SharedRecordTest, AReleaseTellsTheLedgerAndAClaimWonWhileStoppingIsGivenBack) {
  auto& first = Arrive("m", t0, "first");
  ledger.claims.back().done(LedgerClaim{});
  std::vector<std::string> expected = {first->name};
  bool released = false;
  record.Release(first->name, [&] { released = true; });
  EXPECT_TRUE(released);
  EXPECT_EQ(ledger.released, expected);

  // Waiting on another instance's work, a take-over claim comes back after this instance
  // released the message: the claim goes back too.
  auto& waiting = Arrive("n", t0, "waiting");
  ledger.claims.back().done({false, 1000ms, std::nullopt});
  ledger.watcher_.onReleased(waiting->name);
  record.Release(waiting->name, [] {});
  ledger.claims.back().done({true, 1000ms, std::nullopt});
  EXPECT_FALSE(waiting->takenOver);
  expected.push_back(waiting->name);
  expected.push_back(waiting->name);
  EXPECT_EQ(ledger.released, expected);
  EXPECT_EQ(got, (std::vector<std::string>{"first:released", "waiting:released"}));
}

}  // namespace
}  // namespace qf
