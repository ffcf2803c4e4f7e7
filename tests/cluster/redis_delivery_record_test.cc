// Two instances' records of deliveries sharing a real redis-server: a repeated delivery on the
// other instance gets the first one's answer, the race for the first delivery has one winner, a
// given-up delivery and the answer agree on who came first, and an outage of Redis or of the
// subscription costs nothing but the sharing.
#include "cluster/redis_delivery_record.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <thread>

#include "cluster/answer_codec.h"
#include "support/hex_digest.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = DeliveryRecord::Clock;

// One instance's side: its own connection, outage log (lines kept) and record.
struct Instance {
  Instance(const RedisAddress& address, const std::string& prefix,
           std::chrono::milliseconds unansweredAfter)
      : log("test",
            [this](const std::string& line) {
              std::lock_guard lock(mutex);
              lines.push_back(line);
            }),
        link(address, log),
        record(link, log, prefix, unansweredAfter) {}

  size_t LinesWith(std::string_view part) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }

  std::mutex mutex;
  std::vector<std::string> lines;
  RedisOutageLog log;
  RedisLink link;
  RedisDeliveryRecord record;
};

class RedisDeliveryRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }

  std::unique_ptr<Instance> NewInstance(std::chrono::milliseconds unansweredAfter = 30s) {
    auto instance =
        std::make_unique<Instance>(*ParseRedisAddress(redis_.Address()), kPrefix, unansweredAfter);
    EXPECT_TRUE(Subscribed(*instance));
    return instance;
  }
  static bool Subscribed(Instance& instance) {
    for (int i = 0; i < 200 && !instance.record.subscribed(); ++i)
      std::this_thread::sleep_for(25ms);
    return instance.record.subscribed();
  }

  // A waiter that notes what it got, as "name:reply".
  DeliveryRecord::Waiter Note(std::string name) {
    return [this, name](const Answer& answer) {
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
    return {std::move(text), false, "text", "text reply", {}};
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

TEST_F(RedisDeliveryRecordTest, ARepeatOnAnotherInstanceGetsTheFirstOnesAnswer) {
  auto a = NewInstance();
  auto b = NewInstance();
  const Clock::time_point t0 = Clock::now();
  EXPECT_TRUE(a->record.Arrive("m", t0, Note("a1")).first);
  // Long enough apart to tell the first arrival from this one on a loaded machine.
  std::this_thread::sleep_for(1s);
  const auto second = b->record.Arrive("m", Clock::now(), Note("b2"));
  EXPECT_FALSE(second.first);
  // The first arrival as the other instance saw it (through the wall clock, when it asked Redis).
  EXPECT_LT(std::chrono::abs(second.firstArrival - t0), 500ms);
  EXPECT_TRUE(Got(0).empty());

  EXPECT_FALSE(a->record.Finish("m", Reply("X"), Clock::now()));
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a1:X", "b2:X"}));
  // Later deliveries get it at once, on either instance or a third one, and are timed from the
  // first delivery, not from the first one on their instance.
  const auto third = b->record.Arrive("m", Clock::now(), Note("b3"));
  EXPECT_FALSE(third.first);
  EXPECT_LT(std::chrono::abs(third.firstArrival - t0), 500ms);
  EXPECT_EQ(Got(3).back(), "b3:X");
  auto c = NewInstance();
  EXPECT_FALSE(c->record.Arrive("m", Clock::now(), Note("c4")).first);
  EXPECT_EQ(Got(4).back(), "c4:X");
  // Another message is work of its own.
  EXPECT_TRUE(b->record.Arrive("other", Clock::now(), Note("o")).first);
}

TEST_F(RedisDeliveryRecordTest, OfDeliveriesRacingOnTwoInstancesOneDoesTheWork) {
  auto a = NewInstance();
  auto b = NewInstance();
  constexpr int kMessages = 20;
  std::atomic<int> firsts[kMessages] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      RedisDeliveryRecord& record = (t % 2 == 0 ? a : b)->record;
      for (int m = 0; m < kMessages; ++m) {
        if (record.Arrive("race" + std::to_string(m), Clock::now(), [](const Answer&) {}).first) {
          ++firsts[m];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m = 0; m < kMessages; ++m) EXPECT_EQ(firsts[m], 1) << m;
}

TEST_F(RedisDeliveryRecordTest, AGivenUpDeliveryAndTheAnswerAgreeOnWhichCameFirst) {
  auto a = NewInstance();
  auto b = NewInstance();
  // Given up first: the answer reaches no delivery there and is reported late.
  a->record.Arrive("late", Clock::now(), Note("a"));
  const auto last = b->record.Arrive("late", Clock::now(), Note("b-last"));
  EXPECT_TRUE(b->record.GiveUp("late", last.ticket));
  EXPECT_TRUE(a->record.Finish("late", Reply("L"), Clock::now()));
  EXPECT_EQ(Got(1), (std::vector<std::string>{"a:L"}));

  // Answered first: too late to give up.
  a->record.Arrive("quick", Clock::now(), Note("a"));
  EXPECT_FALSE(a->record.Finish("quick", Reply("Q"), Clock::now()));
  const auto after = b->record.Arrive("quick", Clock::now(), Note("b-after"));
  EXPECT_FALSE(b->record.GiveUp("quick", after.ticket));
  EXPECT_EQ(Got(3).back(), "b-after:Q");

  // Stored in Redis but not yet heard of here: the delivery gets the answer, not the empty reply.
  a->record.Arrive("between", Clock::now(), Note("a"));
  const auto waiting = b->record.Arrive("between", Clock::now(), Note("b-between"));
  const std::string hash = testing::HexDigest(EVP_sha1(), "between");
  Answer stored = Reply("S");
  ASSERT_TRUE(Direct({"SET", std::string(kPrefix) + "answer:" + hash, EncodeAnswer(stored)}));
  EXPECT_FALSE(b->record.GiveUp("between", waiting.ticket));
  EXPECT_EQ(Got(4).back(), "b-between:S");
  EXPECT_FALSE(a->record.Finish("between", Reply("S"), Clock::now()));
}

TEST_F(RedisDeliveryRecordTest, EveryKeyExpiresAndNamesNoFollower) {
  auto a = NewInstance();
  auto b = NewInstance();
  const std::string key =
      "10:oFollower1"
      "5:12345"
      "9:subscribe";
  a->record.Arrive(key, Clock::now(), Note("a"));
  const auto last = b->record.Arrive(key, Clock::now(), Note("b"));
  b->record.GiveUp(key, last.ticket);
  a->record.Finish(key, Reply("X"), Clock::now());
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

TEST_F(RedisDeliveryRecordTest, WithRedisStoppedEachInstanceAnswersAloneUntilItIsBack) {
  auto a = NewInstance();
  auto b = NewInstance();
  redis_.Stop();
  for (int m = 0; m < 20; ++m) {
    const std::string key = "down" + std::to_string(m);
    const auto started = Clock::now();
    EXPECT_TRUE(a->record.Arrive(key, Clock::now(), Note("a")).first);
    EXPECT_TRUE(b->record.Arrive(key, Clock::now(), Note("b")).first);
    EXPECT_FALSE(a->record.Finish(key, Reply("A"), Clock::now()));
    EXPECT_FALSE(b->record.Finish(key, Reply("B"), Clock::now()));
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
  EXPECT_TRUE(a->record.Arrive("back", Clock::now(), Note("a-back")).first);
  EXPECT_FALSE(b->record.Arrive("back", Clock::now(), Note("b-back")).first);
  a->record.Finish("back", Reply("K"), Clock::now());
  const std::vector<std::string> got = Got(42);
  EXPECT_NE(std::find(got.begin(), got.end(), "b-back:K"), got.end());
  EXPECT_EQ(a->LinesWith("reachable again"), 1u);
}

TEST_F(RedisDeliveryRecordTest, AnAnswerPublishedWhileTheSubscriptionWasLostIsLookedUp) {
  auto a = NewInstance();
  auto b = NewInstance();
  a->record.Arrive("m", Clock::now(), Note("a"));
  b->record.Arrive("m", Clock::now(), Note("b"));
  ASSERT_TRUE(Direct({"CLIENT", "KILL", "TYPE", "pubsub"}));
  a->record.Finish("m", Reply("X"), Clock::now());  // published to nobody
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:X", "b:X"}));
}

TEST_F(RedisDeliveryRecordTest, AnAnswerFinishedWhileRedisWasAwayReachesTheOtherInstanceLater) {
  auto a = NewInstance();
  auto b = NewInstance();
  a->record.Arrive("m", Clock::now(), Note("a"));
  b->record.Arrive("m", Clock::now(), Note("b"));
  redis_.Stop();
  a->record.Finish("m", Reply("X"), Clock::now());  // Redis is away: only "a" has it now
  EXPECT_EQ(Got(1), (std::vector<std::string>{"a:X"}));
  ASSERT_TRUE(redis_.Start());
  std::vector<std::string> got = Got(2);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"a:X", "b:X"}));
}

TEST_F(RedisDeliveryRecordTest, ADeliveryWhoseAnswerNeverComesGetsTheEmptyReply) {
  auto a = NewInstance();
  auto b = NewInstance(300ms);
  a->record.Arrive("m", Clock::now(), Note("a"));  // and the instance is never heard of again
  b->record.Arrive("m", Clock::now(), Note("b"));
  EXPECT_EQ(Got(1), (std::vector<std::string>{"b:"}));
  a->record.Finish("m", Reply("X"), Clock::now());
  EXPECT_EQ(Got(2).back(), "a:X");
}

}  // namespace
}  // namespace qf
