// Answers kept for followers' next texts, shared by two instances through a real redis-server:
// the text may reach either, the answer is given once, and no follower id reaches Redis.
#include "cluster/redis_kept_answers.h"

#include <gtest/gtest.h>

#include <future>

#include "redis/redis_link.h"
#include "support/loop_thread.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using State = KeptAnswers::Taken::State;

struct Instance {
  explicit Instance(const RedisAddress& address)
      : log([](RedisOutageLog::Said, std::string_view) {}),
        kept(std::make_shared<RedisLoopLinks>(loop.io(), address, log), "test:") {}
  ~Instance() { loop.Stop(); }

  // Runs `write` on the loop, then takes what is kept for `follower` (commands on one link are
  // answered in order, so the take sees the write).
  KeptAnswers::Taken WriteThenTake(const std::function<void(KeptAnswers&)>& write,
                                   const std::string& follower) {
    std::promise<KeptAnswers::Taken> taken;
    auto result = taken.get_future();
    asio::post(loop.io(), [&] {
      write(kept);
      kept.Take(follower, [&taken](KeptAnswers::Taken t) { taken.set_value(std::move(t)); });
    });
    return result.get();
  }
  KeptAnswers::Taken Take(const std::string& follower) {
    return WriteThenTake([](KeptAnswers&) {}, follower);
  }

  testing::LoopThread loop;  // first: stopped before the rest goes
  RedisOutageLog log;
  RedisKeptAnswers kept;
};

class RedisKeptAnswersTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }
  RedisAddress Address() const { return *ParseRedisAddress(redis_.Address()); }

  testing::RedisServer redis_;
};

TEST_F(RedisKeptAnswersTest, AnAnswerKeptByOneInstanceIsTakenOnceThroughEither) {
  Instance a(Address()), b(Address());
  EXPECT_EQ(a.WriteThenTake([](KeptAnswers& k) { k.Expect("5f3c1e", "m1"); }, "5f3c1e").state,
            State::kOnItsWay);
  EXPECT_EQ(b.Take("5f3c1e").state, State::kOnItsWay);
  // Another instance's late "on its way" does not hide an answer kept.
  a.WriteThenTake(
      [](KeptAnswers& k) {
        k.Keep("5f3c1e", "\xb9\xd8\xd3\xda list");
        k.Expect("5f3c1e", "m1");
      },
      "other");
  {
    RedisConnection direct;
    ASSERT_TRUE(direct.Open(Address()));
    const std::optional<RedisValue> keys = direct.Command({"KEYS", "*"});
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->elements.size(), 1u);
    EXPECT_EQ(keys->elements[0].string, "test:kept:5f3c1e");
    const std::optional<RedisValue> ttl = direct.Command({"PTTL", "test:kept:5f3c1e"});
    ASSERT_TRUE(ttl);
    EXPECT_GT(ttl->integer, 590000);
    EXPECT_LE(ttl->integer, 600000);
  }
  const KeptAnswers::Taken taken = b.Take("5f3c1e");
  EXPECT_EQ(taken.state, State::kAnswer);
  EXPECT_EQ(taken.answer, "\xb9\xd8\xd3\xda list");
  EXPECT_EQ(a.Take("5f3c1e").state, State::kNothing);
  // The work on a message that ends without an answer forgets only its own entry.
  EXPECT_EQ(a.WriteThenTake(
                 [](KeptAnswers& k) {
                   k.Expect("5f3c1e", "m2");
                   k.Forget("5f3c1e", "m1");
                 },
                 "5f3c1e")
                .state,
            State::kOnItsWay);
  // A later message's "on its way" does not replace an earlier one's.
  EXPECT_EQ(b.WriteThenTake(
                 [](KeptAnswers& k) {
                   k.Expect("5f3c1e", "m3");
                   k.Forget("5f3c1e", "m3");
                 },
                 "5f3c1e")
                .state,
            State::kOnItsWay);
  EXPECT_EQ(b.WriteThenTake([](KeptAnswers& k) { k.Forget("5f3c1e", "m2"); }, "5f3c1e").state,
            State::kNothing);
}

TEST_F(RedisKeptAnswersTest, TwoAnswersKeptOnTwoInstancesAreGivenOneATextOldestFirst) {
  Instance a(Address()), b(Address());
  a.WriteThenTake([](KeptAnswers& k) { k.Keep("f", "first"); }, "other");
  b.WriteThenTake([](KeptAnswers& k) { k.Keep("f", std::string("sec\0ond", 7)); }, "other");
  EXPECT_EQ(a.Take("f").answer, "first");
  EXPECT_EQ(b.Take("f").answer, "second");  // a zero byte inside would have parted it
  EXPECT_EQ(a.Take("f").state, State::kNothing);
}

TEST_F(RedisKeptAnswersTest, AFollowerLeavingThroughEitherInstanceDropsWhatIsKept) {
  Instance a(Address()), b(Address());
  a.WriteThenTake(
      [](KeptAnswers& k) {
        k.Keep("f", "first");
        k.Keep("f", "second");
        k.Keep("g", "theirs");
      },
      "other");
  b.WriteThenTake([](KeptAnswers& k) { k.Drop("f"); }, "other");
  EXPECT_EQ(a.Take("f").state, State::kNothing);
  EXPECT_EQ(a.Take("g").answer, "theirs");
}

TEST_F(RedisKeptAnswersTest, WithRedisGoneAnInstanceKeepsAnswersForItself) {
  Instance a(Address());
  redis_.Stop();
  const KeptAnswers::Taken taken =
      a.WriteThenTake([](KeptAnswers& k) { k.Keep("f", "list"); }, "f");
  EXPECT_EQ(taken.state, State::kAnswer);
  EXPECT_EQ(taken.answer, "list");
  EXPECT_EQ(a.Take("f").state, State::kNothing);
  a.WriteThenTake([](KeptAnswers& k) { k.Keep("f", "again"); }, "other");
  EXPECT_EQ(a.WriteThenTake([](KeptAnswers& k) { k.Drop("f"); }, "f").state, State::kNothing);
}

}  // namespace
}  // namespace qf
