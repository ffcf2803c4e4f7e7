// The follower limit and the hint for unreadable messages, shared by two instances through a real
// redis-server: one follower's work spread over both is counted once in all, an album sent to both
// gets one hint, no follower id reaches Redis, and with Redis gone each instance counts for
// itself.
#include "cluster/redis_follower_limit.h"

#include <gtest/gtest.h>

#include <future>

#include "cluster/redis_follower_hints.h"
#include "redis/redis_link.h"
#include "support/loop_thread.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using Verdict = FollowerLimit::Verdict;

struct Instance {
  explicit Instance(const RedisAddress& address)
      : log([](RedisOutageLog::Said, std::string_view) {}),
        links(std::make_shared<RedisLoopLinks>(loop.io(), address, log)),
        limit(links, "test:"),
        hints(links, "test:") {}
  ~Instance() { loop.Stop(); }

  Verdict Count(const std::string& follower, const std::string& work, unsigned perMinute) {
    std::promise<Verdict> verdict;
    auto result = verdict.get_future();
    asio::post(loop.io(), [&] {
      limit.Count(follower, work, perMinute, [&verdict](Verdict v) { verdict.set_value(v); });
    });
    return result.get();
  }

  bool Hint(const std::string& follower) {
    std::promise<bool> due;
    auto result = due.get_future();
    asio::post(loop.io(), [&] { hints.Claim(follower, [&due](bool d) { due.set_value(d); }); });
    return result.get();
  }

  testing::LoopThread loop;  // first: stopped before the rest goes
  RedisOutageLog log;
  std::shared_ptr<RedisLoopLinks> links;
  RedisFollowerLimit limit;
  RedisFollowerHints hints;
};

class RedisFollowerLimitTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(redis_.Start()); }
  RedisAddress Address() const { return *ParseRedisAddress(redis_.Address()); }

  testing::RedisServer redis_;
};

TEST_F(RedisFollowerLimitTest, TwentyTitlesOverTwoInstancesStartSixAndTellOnce) {
  Instance a(Address()), b(Address());
  std::map<Verdict, int> verdicts;
  for (int i = 0; i < 20; ++i) {
    Instance& instance = i % 2 == 0 ? a : b;
    ++verdicts[instance.Count("5f3c1e", "work" + std::to_string(i), 6)];
  }
  EXPECT_EQ(verdicts[Verdict::kAllowed], 6);
  EXPECT_EQ(verdicts[Verdict::kTell], 1);
  EXPECT_EQ(verdicts[Verdict::kQuiet], 13);
  // A repeat of counted work reaching the other instance is not refused.
  EXPECT_EQ(b.Count("5f3c1e", "work0", 6), Verdict::kAllowed);

  // Every key is named by the digest given and expires.
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(Address()));
  const std::optional<RedisValue> keys = direct.Command({"KEYS", "*"});
  ASSERT_TRUE(keys);
  ASSERT_EQ(keys->elements.size(), 2u);
  for (const RedisValue& key : keys->elements) {
    EXPECT_TRUE(key.string.starts_with("test:limit:5f3c1e")) << key.string;
    const std::optional<RedisValue> ttl = direct.Command({"PTTL", key.string});
    ASSERT_TRUE(ttl);
    EXPECT_GT(ttl->integer, 0) << key.string;
    EXPECT_LE(ttl->integer, 60000) << key.string;
  }
}

TEST_F(RedisFollowerLimitTest, AnAlbumSentToTwoInstancesGetsOneHint) {
  Instance a(Address()), b(Address());
  int hints = 0;
  for (int i = 0; i < 100; ++i) hints += (i % 2 == 0 ? a : b).Hint("5f3c1e");
  EXPECT_EQ(hints, 1);
  EXPECT_TRUE(b.Hint("77aa01"));  // another follower

  RedisConnection direct;
  ASSERT_TRUE(direct.Open(Address()));
  const std::optional<RedisValue> ttl = direct.Command({"PTTL", "test:hint:5f3c1e"});
  ASSERT_TRUE(ttl);
  EXPECT_GT(ttl->integer, 590000);
  EXPECT_LE(ttl->integer, 600000);
}

TEST_F(RedisFollowerLimitTest, WithRedisGoneEachInstanceCountsForItself) {
  Instance a(Address());
  redis_.Stop();
  EXPECT_EQ(a.Count("f", "w1", 2), Verdict::kAllowed);
  EXPECT_EQ(a.Count("f", "w2", 2), Verdict::kAllowed);
  EXPECT_EQ(a.Count("f", "w3", 2), Verdict::kTell);
  EXPECT_EQ(a.Count("f", "w4", 2), Verdict::kQuiet);
  EXPECT_TRUE(a.Hint("f"));
  EXPECT_FALSE(a.Hint("f"));
}

}  // namespace
}  // namespace qf
