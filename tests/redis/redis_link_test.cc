// The blocking link against a real redis-server named by a host whose DNS server does not answer:
// a call costs its time-out, not the system's lookup's tens of seconds, and so do the calls that
// wait their turn behind it (the program's stop joins the threads that make them); once the name
// is known, the link connects.
#include "redis/redis_link.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/held_lookup.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RedisLinkTest, ANameLookupThatHangsCostsACallItsTimeOutAndNoMore) {
  testing::HeldLookup lookup;
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  RedisOutageLog outage([](RedisOutageLog::Said, std::string_view) {});
  RedisLink link(*ParseRedisAddress("redis://redis.invalid:" + std::to_string(redis.port())),
                 outage, lookup.Resolver("127.0.0.1", 30s));
  // Two threads at once: the second waits its turn behind the first, which waits for the name.
  const auto started = Clock::now();
  auto other = std::async(std::launch::async, [&] { return link.Command({"PING"}); });
  EXPECT_FALSE(link.Command({"PING"}));
  EXPECT_FALSE(other.get());
  EXPECT_LT(Clock::now() - started, kRedisTimeout + 1s);
  // After the retry interval the same lookup is waited for again: no second one starts.
  std::this_thread::sleep_for(RedisLink::kRetryEvery + 100ms);
  EXPECT_FALSE(link.Command({"PING"}));
  EXPECT_EQ(lookup.lookups(), 1);
  lookup.Answer();
  std::optional<RedisValue> pong;
  for (int i = 0; i < 40 && !pong; ++i) {
    std::this_thread::sleep_for(100ms);
    link.TryAgainNow();
    pong = link.Command({"PING"});
  }
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->string, "PONG");
}

}  // namespace
}  // namespace qf
