// Two instances' records of deliveries sharing a real redis-server through their ledgers, each on
// a loop of its own as on the endpoint's I/O thread: a repeated delivery on the other instance
// gets the first one's answer, the race for the first delivery has one winner, a given-up
// delivery and the answer agree on who came first, an outage of Redis or of the subscription
// costs nothing but the sharing, and work released or left by an instance that ended is taken
// over.
#include "cluster/redis_ledger.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <thread>

#include "delivery/answer_codec.h"
#include "delivery/delivery_record.h"
#include "redis/redis_link.h"
#include "support/hex_digest.h"
#include "support/loop_thread.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryRecord::Clock;
using Arrival = DeliveryRecord::Arrival;

// One instance's side: its own loop, outage log (lines kept), ledger and record. Every call runs
// on the loop, and the test waits for what it says.
struct Instance {
  Instance(const RedisAddress& address, const std::string& prefix,
           std::chrono::milliseconds unansweredAfter, std::chrono::milliseconds lease)
      : log([this](RedisOutageLog::Said said, std::string_view why) {
          std::lock_guard lock(mutex);
          lines.push_back(said == RedisOutageLog::Said::kReachableAgain
                              ? "reachable again"
                              : "unreachable (" + std::string(why) + ")");
        }),
        links(std::make_shared<RedisLoopLinks>(loop.io(), address, log)),
        ledger(loop.io(), links, prefix, lease),
        titles(loop.io(), links, prefix + "title:", lease),
        record(loop.io(), ledger, unansweredAfter) {}
  ~Instance() { loop.Stop(); }

  // Arrives; the work taken over later, should that happen, is not this call's to hear of.
  Arrival Arrive(const std::string& key, DeliveryRecord::Waiter waiter) {
    auto arrived = std::make_shared<std::promise<Arrival>>();
    auto result = arrived->get_future();
    asio::post(loop.io(), [&] {
      record.Arrive(key, Clock::now(), waiter, [arrived](const Arrival& arrival) {
        if (!arrival.takenOver) arrived->set_value(arrival);
      });
    });
    return result.get();
  }
  // Arrives; should the work come to this instance later, that is told to `takenOver`.
  Arrival ArriveTakingOver(const std::string& key, DeliveryRecord::Waiter waiter,
                           std::promise<Arrival>& takenOver) {
    std::promise<Arrival> arrived;
    auto result = arrived.get_future();
    asio::post(loop.io(), [&] {
      record.Arrive(key, Clock::now(), waiter, [&](const Arrival& arrival) {
        (arrival.takenOver ? takenOver : arrived).set_value(arrival);
      });
    });
    return result.get();
  }
  void Release(const Arrival& arrival) {
    std::promise<void> released;
    asio::post(loop.io(), [&] { record.Release(arrival.name, [&] { released.set_value(); }); });
    released.get_future().wait();
  }
  bool GiveUp(const Arrival& arrival) {
    std::promise<bool> gaveUp;
    auto result = gaveUp.get_future();
    asio::post(loop.io(), [&] {
      record.GiveUp(arrival.name, arrival.ticket, [&gaveUp](bool done) { gaveUp.set_value(done); });
    });
    return result.get();
  }
  bool Settle(const Arrival& arrival, const Answer& answer) {
    std::promise<bool> missed;
    auto result = missed.get_future();
    asio::post(loop.io(), [&] {
      record.Settle(arrival.name, answer, Clock::now(),
                    [&missed](bool gaveUp) { missed.set_value(gaveUp); });
    });
    return result.get();
  }
  // The ledger's Arrive of `name`, asking `also` (with the title in `titles`).
  std::pair<LedgerClaim, ArrivalFound> Arrive(const std::string& name, ArrivalAsk also) {
    if (!also.title.empty()) also.titleLedger = &titles;
    return loop
        .Call([&] {
          auto result = std::make_shared<std::promise<std::pair<LedgerClaim, ArrivalFound>>>();
          ledger.Arrive(name, also, [result](LedgerClaim claim, ArrivalFound found) {
            result->set_value({std::move(claim), std::move(found)});
          });
          return result;
        })
        ->get_future()
        .get();
  }
  bool subscribed() {
    return loop.Call([this] { return ledger.subscribed(); });
  }

  size_t LinesWith(std::string_view part) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }

  testing::LoopThread loop;  // first: stopped before the rest goes, destroyed last
  std::mutex mutex;
  std::vector<std::string> lines;
  RedisOutageLog log;
  std::shared_ptr<RedisLoopLinks> links;
  RedisLedger ledger;
  RedisLedger titles;  // the ledger of titles' searches, beside it as on the endpoint
  DeliveryRecord record;
};

class RedisLedgerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }

  std::unique_ptr<Instance> NewInstance(std::chrono::milliseconds unansweredAfter = 30s,
                                        std::chrono::milliseconds lease = RedisLedger::kLease) {
    auto instance = std::make_unique<Instance>(*ParseRedisAddress(redis_.Address()), kPrefix,
                                               unansweredAfter, lease);
    EXPECT_TRUE(Subscribed(*instance));
    return instance;
  }
  static bool Subscribed(Instance& instance) {
    for (int i = 0; i < 200 && !instance.subscribed(); ++i) std::this_thread::sleep_for(25ms);
    return instance.subscribed();
  }

  // A waiter that notes what it got, as "name:reply".
  DeliveryRecord::Waiter Note(std::string name) {
    return [this, name](const Answer& answer, bool) {
      std::lock_guard lock(mutex_);
      got_.push_back(name + ":" + answer.reply);
      changed_.notify_all();
    };
  }
  // What the waiters got once there are `count` (5 s at most).
  std::vector<std::string> Got(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return got_.size() >= count; });
    return got_;
  }
  static Answer Reply(std::string text) {
    return {std::move(text), false, Kind::kText, Outcome::kTextReply};
  }
  // A command straight to Redis, apart from the records.
  std::optional<RedisValue> Direct(const std::vector<std::string_view>& argv) {
    RedisConnection connection;
    if (!connection.Open(*ParseRedisAddress(redis_.Address()))) return std::nullopt;
    return connection.Command(argv);
  }

  static constexpr const char* kPrefix = "test:";
  testing::RedisServer redis_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> got_;  // guarded by mutex_
};

TEST_F(RedisLedgerTest, ARepeatOnAnotherInstanceGetsTheFirstOnesAnswer) {
  auto a = NewInstance();
  auto b = NewInstance();
  const Clock::time_point t0 = Clock::now();
  const Arrival first = a->Arrive("m", Note("a1"));
  EXPECT_TRUE(first.first);
  // Long enough apart to tell the first arrival from this one on a loaded machine.
  std::this_thread::sleep_for(1s);
  const Arrival second = b->Arrive("m", Note("b2"));
  EXPECT_FALSE(second.first);
  // The first arrival as Redis's clock saw it.
  EXPECT_LT(std::chrono::abs(second.firstArrival - t0), 500ms);
  EXPECT_TRUE(Got(0).empty());

  EXPECT_FALSE(a->Settle(first, Reply("X")));
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a1:X", "b2:X"}));
  // Later deliveries get it at once, on either instance or a third one, and are timed from the
  // first delivery, not from the first one on their instance.
  const Arrival third = b->Arrive("m", Note("b3"));
  EXPECT_FALSE(third.first);
  EXPECT_LT(std::chrono::abs(third.firstArrival - t0), 500ms);
  EXPECT_EQ(Got(3).back(), "b3:X");
  auto c = NewInstance();
  EXPECT_FALSE(c->Arrive("m", Note("c4")).first);
  EXPECT_EQ(Got(4).back(), "c4:X");
  // Another message is work of its own.
  EXPECT_TRUE(b->Arrive("other", Note("o")).first);
}

TEST_F(RedisLedgerTest, OfDeliveriesRacingOnTwoInstancesOneDoesTheWork) {
  auto a = NewInstance();
  auto b = NewInstance();
  constexpr int kMessages = 20;
  std::atomic<int> firsts[kMessages] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Instance& instance = *(t % 2 == 0 ? a : b);
      for (int m = 0; m < kMessages; ++m) {
        if (instance.Arrive("race" + std::to_string(m), [](const Answer&, bool) {}).first)
          ++firsts[m];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m = 0; m < kMessages; ++m) EXPECT_EQ(firsts[m], 1) << m;
}

TEST_F(RedisLedgerTest, AGivenUpDeliveryAndTheAnswerAgreeOnWhichCameFirst) {
  auto a = NewInstance();
  auto b = NewInstance();
  // Given up first: the answer reaches no delivery there and is reported late.
  const Arrival late = a->Arrive("late", Note("a"));
  const Arrival last = b->Arrive("late", Note("b-last"));
  EXPECT_TRUE(b->GiveUp(last));
  EXPECT_TRUE(a->Settle(late, Reply("L")));
  EXPECT_EQ(Got(1), (std::vector<std::string>{"a:L"}));

  // Answered first: too late to give up.
  const Arrival quick = a->Arrive("quick", Note("a"));
  EXPECT_FALSE(a->Settle(quick, Reply("Q")));
  const Arrival after = b->Arrive("quick", Note("b-after"));
  EXPECT_FALSE(b->GiveUp(after));
  EXPECT_EQ(Got(3).back(), "b-after:Q");

  // Stored in Redis but not yet heard of here: the delivery gets the answer, not the empty reply.
  const Arrival between = a->Arrive("between", Note("a"));
  const Arrival waiting = b->Arrive("between", Note("b-between"));
  const std::string hash = testing::HexDigest(EVP_sha1(), "between");
  Answer stored = Reply("S");
  ASSERT_TRUE(Direct({"SET", std::string(kPrefix) + "answer:" + hash, EncodeAnswer(stored)}));
  EXPECT_FALSE(b->GiveUp(waiting));
  EXPECT_EQ(Got(4).back(), "b-between:S");
  EXPECT_FALSE(a->Settle(between, Reply("S")));
}

TEST_F(RedisLedgerTest, EveryKeyExpiresAndNamesNoFollower) {
  auto a = NewInstance();
  auto b = NewInstance();
  const std::string key =
      "10:oFollower1"
      "5:12345"
      "9:subscribe";
  const Arrival first = a->Arrive(key, Note("a"));
  const Arrival last = b->Arrive(key, Note("b"));
  b->GiveUp(last);
  a->Settle(first, Reply("X"));
  const std::optional<RedisValue> keys = Direct({"KEYS", "*"});
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->elements.size(), 3u);  // the delivery, its answer, and that it was given up
  for (const RedisValue& name : keys->elements) {
    EXPECT_TRUE(name.string.starts_with(kPrefix)) << name.string;
    EXPECT_EQ(name.string.find("Follower"), std::string::npos) << name.string;
    const std::optional<RedisValue> ttl = Direct({"PTTL", name.string});
    ASSERT_TRUE(ttl);
    EXPECT_GT(ttl->integer, 25000) << name.string;
    EXPECT_LE(ttl->integer, 30000) << name.string;
  }
}

TEST_F(RedisLedgerTest, WithRedisStoppedEachInstanceAnswersAloneUntilItIsBack) {
  auto a = NewInstance();
  auto b = NewInstance();
  redis_.Stop();
  for (int m = 0; m < 20; ++m) {
    const std::string key = "down" + std::to_string(m);
    const auto started = Clock::now();
    const Arrival onA = a->Arrive(key, Note("a"));
    const Arrival onB = b->Arrive(key, Note("b"));
    EXPECT_TRUE(onA.first);
    EXPECT_TRUE(onB.first);
    EXPECT_FALSE(a->Settle(onA, Reply("A")));
    EXPECT_FALSE(b->Settle(onB, Reply("B")));
    // No call waits for Redis longer than its time-out (here: a generous bound against a hang).
    EXPECT_LT(Clock::now() - started, 4 * kRedisTimeout + 2s);
  }
  EXPECT_EQ(Got(40).size(), 40u);
  // Said once, not once a call.
  EXPECT_EQ(a->LinesWith("unreachable"), 1u);
  EXPECT_EQ(a->LinesWith("reachable again"), 0u);

  ASSERT_TRUE(redis_.Start());
  ASSERT_TRUE(Subscribed(*a));
  ASSERT_TRUE(Subscribed(*b));
  const Arrival back = a->Arrive("back", Note("a-back"));
  EXPECT_TRUE(back.first);
  EXPECT_FALSE(b->Arrive("back", Note("b-back")).first);
  a->Settle(back, Reply("K"));
  const std::vector<std::string> got = Got(42);
  EXPECT_NE(std::find(got.begin(), got.end(), "b-back:K"), got.end());
  EXPECT_EQ(a->LinesWith("reachable again"), 1u);
}

TEST_F(RedisLedgerTest, AnAnswerPublishedWhileTheSubscriptionWasLostIsLookedUp) {
  auto a = NewInstance();
  auto b = NewInstance();
  const Arrival first = a->Arrive("m", Note("a"));
  b->Arrive("m", Note("b"));
  ASSERT_TRUE(Direct({"CLIENT", "KILL", "TYPE", "pubsub"}));
  a->Settle(first, Reply("X"));  // published to nobody
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:X", "b:X"}));
}

TEST_F(RedisLedgerTest, AnAnswerSettledWhileRedisWasAwayReachesTheOtherInstanceLater) {
  auto a = NewInstance();
  auto b = NewInstance();
  const Arrival first = a->Arrive("m", Note("a"));
  b->Arrive("m", Note("b"));
  redis_.Stop();
  a->Settle(first, Reply("X"));  // Redis is away: only "a" has it now
  EXPECT_EQ(Got(1), (std::vector<std::string>{"a:X"}));
  ASSERT_TRUE(redis_.Start());
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:X", "b:X"}));
}

TEST_F(RedisLedgerTest, ADeliveryWhoseAnswerNeverComesGetsTheEmptyReply) {
  auto a = NewInstance();
  auto b = NewInstance(300ms);
  const Arrival first = a->Arrive("m", Note("a"));  // and the instance is never heard of again
  b->Arrive("m", Note("b"));
  EXPECT_EQ(Got(1), (std::vector<std::string>{"b:"}));
  a->Settle(first, Reply("X"));
  EXPECT_EQ(Got(2).back(), "a:X");
}

TEST_F(RedisLedgerTest, WorkReleasedByAStoppingInstanceIsTakenOverAtOnce) {
  // Leases long enough that only the release can hand the work over within the test.
  auto a = NewInstance(30s, 60s);
  auto b = NewInstance(30s, 60s);
  const Clock::time_point t0 = Clock::now();
  const Arrival first = a->Arrive("m", Note("a"));
  std::promise<Arrival> takenOver;
  EXPECT_FALSE(b->ArriveTakingOver("m", Note("b"), takenOver).first);
  a->Release(first);
  EXPECT_EQ(Got(1), (std::vector<std::string>{"a:"}));  // closed without a response
  auto work = takenOver.get_future();
  ASSERT_EQ(work.wait_for(5s), std::future_status::ready);
  const Arrival taken = work.get();
  EXPECT_TRUE(taken.first);
  EXPECT_LT(std::chrono::abs(taken.firstArrival - t0), 500ms);  // WeChat's timing kept
  b->Settle(taken, Reply("Y"));
  EXPECT_EQ(Got(2).back(), "b:Y");
  // And every later delivery gets that answer.
  EXPECT_FALSE(a->Arrive("m", Note("a2")).first);
  EXPECT_EQ(Got(3).back(), "a2:Y");
}

TEST_F(RedisLedgerTest, TheClaimsOfAnInstanceThatEndedLapseAndAreTakenOver) {
  constexpr auto kLease = 600ms;
  auto a = NewInstance(30s, kLease);
  auto b = NewInstance(30s, kLease);
  const Clock::time_point t0 = Clock::now();
  a->Arrive("waited", Note("a1"));
  a->Arrive("new", Note("a2"));
  // While `a` lives its claims are renewed: past the lease, a delivery elsewhere still waits.
  std::this_thread::sleep_for(2 * kLease);
  std::promise<Arrival> takenOver;
  EXPECT_FALSE(b->ArriveTakingOver("waited", Note("b1"), takenOver).first);
  auto work = takenOver.get_future();
  EXPECT_EQ(work.wait_for(kLease), std::future_status::timeout);

  a.reset();  // ends without a word, as a killed process does
  // The waiting delivery's look-up finds the claim lapsed, and the work is b's now.
  ASSERT_EQ(work.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(work.get().takenOver);
  // A delivery of the other message, arriving after the lapse, claims it with its first arrival.
  const Arrival fresh = b->Arrive("new", Note("b2"));
  EXPECT_TRUE(fresh.first);
  EXPECT_LT(std::chrono::abs(fresh.firstArrival - t0), 500ms);
}

// What a message needs before its work, in the claim's one trip: the answer kept for the follower
// (and nothing more once there is one), the follower's limit, and the title's claim, which the
// title ledger then holds as its own; nothing of it for a message another instance works on.
TEST_F(RedisLedgerTest, AnArrivalTakesWhatIsKeptCountsAndClaimsTheTitleInOneTrip) {
  auto a = NewInstance();
  auto b = NewInstance();
  using State = KeptAnswers::Taken::State;
  ASSERT_TRUE(Direct({"SET", "test:kept:f1", "aHello"}));
  const auto [keptClaim, kept] = a->Arrive("m1", {"f1", true, 1, nullptr, "t1"});
  EXPECT_TRUE(keptClaim.mine);
  ASSERT_TRUE(kept.kept);
  EXPECT_EQ(kept.kept->state, State::kAnswer);
  EXPECT_EQ(kept.kept->answer, "Hello");
  EXPECT_FALSE(kept.verdict);  // the kept answer is the reply: nothing counted, nothing claimed
  EXPECT_FALSE(kept.title);

  ASSERT_TRUE(Direct({"CONFIG", "RESETSTAT"}));
  const auto [claim, found] = a->Arrive("m2", {"f1", true, 1, nullptr, "t1"});
  EXPECT_TRUE(claim.mine);
  ASSERT_TRUE(found.kept && found.verdict && found.title);
  EXPECT_EQ(found.kept->state, State::kNothing);
  EXPECT_EQ(*found.verdict, FollowerLimit::Verdict::kAllowed);
  EXPECT_TRUE(found.title->mine);
  const std::string stats = Direct({"INFO", "commandstats"})->string;
  EXPECT_NE(stats.find("cmdstat_evalsha:calls=1,"), std::string::npos) << stats;
  EXPECT_EQ(stats.find("cmdstat_eval:"), std::string::npos) << stats;
  // The lease is the title ledger's: renewed as its own, so another instance waits for it.
  a->loop.Call([&] { a->titles.Adopt("t1"); });
  std::this_thread::sleep_for(RedisLedger::kLease + 500ms);
  EXPECT_FALSE(b->Arrive("m3", {"f2", false, 0, nullptr, "t1"}).second.title->mine);

  // Over the limit: told, and no title claimed.
  const auto [overClaim, over] = a->Arrive("m4", {"f1", true, 1, nullptr, "t2"});
  EXPECT_TRUE(overClaim.mine);
  EXPECT_EQ(over.verdict, FollowerLimit::Verdict::kTell);
  EXPECT_FALSE(over.title);
  // Another instance's message: none of it is done.
  const auto [theirs, nothing] = b->Arrive("m4", {"f1", true, 5, nullptr, "t3"});
  EXPECT_FALSE(theirs.mine);
  EXPECT_FALSE(nothing.kept || nothing.verdict || nothing.title);
  EXPECT_EQ(Direct({"EXISTS", "test:title:delivery:t3"})->integer, 0);
}

}  // namespace
}  // namespace qf
