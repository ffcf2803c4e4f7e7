// Sentinels as they are run: a primary and a replica with a password, three sentinels with one of
// their own. The primary is found through them and confirmed; after SENTINEL FAILOVER, and after
// the primary is killed, every link (the loop's and the blocking one) writes to the new primary
// within 2 s of its promotion.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "redis/redis_link.h"
#include "redis/redis_loop_links.h"
#include "redis/sentinel_locator.h"
#include "support/loop_thread.h"
#include "support/outage_lines.h"
#include "support/redis_sentinel.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Ask;
using testing::LogLines;

constexpr const char* kRedisPassword = "r3dis";
constexpr const char* kSentinelPassword = "s3ntinel";

class SentinelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> secured = {"--requirepass", kRedisPassword, "--masterauth",
                                              kRedisPassword};
    ASSERT_TRUE(primary_.Start(secured));
    std::vector<std::string> replica = secured;
    replica.insert(replica.end(), {"--replicaof", "127.0.0.1", std::to_string(primary_.port())});
    ASSERT_TRUE(replica_.Start(replica));
    for (testing::RedisSentinel& sentinel : sentinels_) {
      ASSERT_TRUE(sentinel.Start(primary_.port(), kRedisPassword, kSentinelPassword));
    }
    // A failover needs the sentinels to know the replica, and it to be in sync; one the
    // sentinels start themselves needs each to know the others (they find each other through
    // the primary, every 2 s), or no quorum agrees that the primary is down.
    ASSERT_TRUE(Eventually([&] {
      const std::optional<RedisValue> replicas =
          AskSentinel(0, {"SENTINEL", "replicas", "mymaster"});
      if (!replicas || replicas->elements.size() != 1 || RoleOf(replica_) != "slave") return false;
      for (size_t i = 0; i < std::size(sentinels_); ++i) {
        const std::optional<RedisValue> others =
            AskSentinel(i, {"SENTINEL", "sentinels", "mymaster"});
        if (!others || others->elements.size() != std::size(sentinels_) - 1) return false;
      }
      return true;
    }));
    std::string addresses;
    for (const testing::RedisSentinel& sentinel : sentinels_) {
      addresses += (addresses.empty() ? "" : ",") + std::string("127.0.0.1:") +
                   std::to_string(sentinel.port());
    }
    address_ = *ParseRedisAddress("redis-sentinel://:" + std::string(kRedisPassword) + "@" +
                                  addresses + "/mymaster/1");
  }

  std::optional<RedisValue> AskSentinel(size_t index, const std::vector<std::string_view>& argv) {
    RedisConnection connection;
    const RedisAuth auth("", kSentinelPassword);
    if (!connection.Open({"127.0.0.1", sentinels_[index].port(), ""}, &auth, 0)) return {};
    return connection.Command(argv);
  }
  static std::string RoleOf(const testing::RedisServer& server) {
    RedisConnection connection;
    const RedisAuth auth("", kRedisPassword);
    if (!connection.Open({"127.0.0.1", server.port(), ""}, &auth, 0)) return "";
    const std::optional<RedisValue> role = connection.Command({"ROLE"});
    return role && !role->elements.empty() ? role->elements[0].string : "";
  }
  template <typename Condition>
  static bool Eventually(Condition done, Clock::duration limit = 20s) {
    const Clock::time_point until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The links as the program makes them: each finds the primary through the sentinels, and the
  // loop's follow "+switch-master".
  struct Links {
    Links(const RedisAddress& address, RedisOutageLog& log, RedisOutageLog& sentinelLog) {
      const auto auth = std::make_shared<RedisAuth>("", kRedisPassword);
      const auto sentinelAuth = std::make_shared<RedisAuth>("", kSentinelPassword);
      const RedisTarget target{SentinelLocator(address, auth, sentinelAuth), auth, 1};
      blocking = std::make_unique<RedisLink>(target, log);
      loop.Call([&] {
        onLoop = std::make_unique<RedisLoopLinks>(loop.io(), target, log);
        onLoop->FollowSentinels({SentinelsInTurn(address), sentinelAuth, 0}, "mymaster",
                                sentinelLog);
      });
    }
    ~Links() {
      loop.Call([&] { onLoop.reset(); });
    }
    testing::LoopThread loop;
    std::unique_ptr<RedisLink> blocking;
    std::unique_ptr<RedisLoopLinks> onLoop;
  };

  // After the replica's promotion (watched from here): how long until both links write to it. A
  // write may still reach the old primary for a moment (it is demoted after the promotion), and
  // be lost with it: that is a failover's cost, so each write is looked for on the new primary.
  void ExpectWritesResumeOnTheReplicaWithin2s(Links& links) {
    ASSERT_TRUE(Eventually([&] { return RoleOf(replica_) == "master"; }));
    const Clock::time_point promoted = Clock::now();
    RedisConnection onReplica;
    const RedisAuth auth("", kRedisPassword);
    ASSERT_TRUE(onReplica.Open({"127.0.0.1", replica_.port(), ""}, &auth, 1));
    int attempt = 0;
    ASSERT_TRUE(Eventually(
        [&] {
          const std::string value = std::to_string(++attempt);
          const bool written = Ask(links.loop, links.onLoop->commands, {"SET", "async", value}) &&
                               links.blocking->Command({"SET", "sync", value});
          const std::optional<RedisValue> async = onReplica.Command({"GET", "async"});
          const std::optional<RedisValue> sync = onReplica.Command({"GET", "sync"});
          return written && async && async->string == value && sync && sync->string == value;
        },
        5s));
    EXPECT_LT(Clock::now() - promoted, 2s);
  }

  // What the links' outage logs say, of Redis and of the sentinels.
  LogLines lines_;
  RedisOutageLog log_{lines_.Report()};
  LogLines sentinelLines_;
  RedisOutageLog sentinelLog_{sentinelLines_.Report()};
  testing::RedisServer primary_;
  testing::RedisServer replica_;
  testing::RedisSentinel sentinels_[3];
  RedisAddress address_;
};

TEST_F(SentinelTest, ThePrimaryIsFoundThroughTheSentinelsAndConfirmed) {
  const auto auth = std::make_shared<RedisAuth>("", kRedisPassword);
  std::string why;
  const std::optional<RedisPlace> found =
      SentinelLocator(address_, auth, std::make_shared<RedisAuth>("", kSentinelPassword))
          ->Find(why);
  ASSERT_TRUE(found) << why;
  EXPECT_EQ(found->port, primary_.port());
  // Sentinels that ask for a password the program does not give name nothing.
  EXPECT_FALSE(SentinelLocator(address_, auth, nullptr)->Find(why));
  EXPECT_EQ(why.find(kSentinelPassword), std::string::npos) << why;
}

TEST_F(SentinelTest, AFailoverIsFollowedByEveryLinkWithin2s) {
  Links links(address_, log_, sentinelLog_);
  ASSERT_TRUE(Ask(links.loop, links.onLoop->commands, {"SET", "before", "1"}));
  ASSERT_TRUE(links.blocking->Command({"SET", "before", "1"}));

  // Refused ("NOGOODSLAVE") until the sentinel has heard from the replica at least once.
  ASSERT_TRUE(Eventually([&] { return AskSentinel(0, {"SENTINEL", "FAILOVER", "mymaster"}); }));
  ExpectWritesResumeOnTheReplicaWithin2s(links);
  EXPECT_LE(lines_.lines.size(), 2u);
  EXPECT_TRUE(sentinelLines_.lines.empty());
}

TEST_F(SentinelTest, AKilledPrimaryIsReplacedAndFollowedWithin2sOfThePromotion) {
  Links links(address_, log_, sentinelLog_);
  ASSERT_TRUE(Ask(links.loop, links.onLoop->commands, {"SET", "before", "1"}));

  primary_.Stop();  // SIGKILL
  ExpectWritesResumeOnTheReplicaWithin2s(links);
  EXPECT_LE(lines_.lines.size(), 2u);
}

}  // namespace
}  // namespace qf
