// The asynchronous link against a real redis-server and against a Redis that cannot answer:
// commands and the database, scripts by their digest, every wait bounded, a name lookup that hangs
// held off the loop, and channels on one connection that come back after it is killed.
#include "redis/redis_async_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "redis/redis_link.h"
#include "support/held_lookup.h"
#include "support/loop_thread.h"
#include "support/outage_lines.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Ask;
using testing::LogLines;

TEST(RedisAsyncLinkTest, CommandsReachTheDatabaseNamed) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  testing::LoopThread loop;
  LogLines log;
  RedisOutageLog outage(log.Report());
  RedisAsyncLink link(loop.io(), *ParseRedisAddress(redis.Address() + "/3"), outage);
  // Sent before the connection stands, in order.
  const auto set = Ask(loop, link, {"SET", "k", std::string("v\0w", 3)});
  ASSERT_TRUE(set);
  EXPECT_EQ(set->string, "OK");
  const auto got = Ask(loop, link, {"GET", "k"});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->string, std::string("v\0w", 3));
  EXPECT_FALSE(Ask(loop, link, {"NO-SUCH-COMMAND"}));  // an error reply fails the call

  RedisConnection direct;
  ASSERT_TRUE(direct.Open(*ParseRedisAddress(redis.Address() + "/3")));
  EXPECT_EQ(direct.Command({"GET", "k"})->string, std::string("v\0w", 3));
  ASSERT_TRUE(direct.Open(*ParseRedisAddress(redis.Address())));
  EXPECT_EQ(direct.Command({"GET", "k"})->type, RedisValue::Type::kNil);
  loop.Stop();
}

TEST(RedisAsyncLinkTest, ARedisThatDoesNotAnswerCostsOneTimeOutASecond) {
  // Accepts connections (the kernel's backlog) and never answers.
  asio::io_context silent;
  asio::ip::tcp::acceptor acceptor(silent, {asio::ip::make_address("127.0.0.1"), 0});
  testing::LoopThread loop;
  LogLines log;
  RedisOutageLog outage(log.Report());
  RedisAsyncLink link(
      loop.io(),
      *ParseRedisAddress("redis://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port())),
      outage);
  auto started = Clock::now();
  EXPECT_FALSE(Ask(loop, link, {"GET", "k"}));
  const auto waited = Clock::now() - started;
  EXPECT_GE(waited, kRedisTimeout);
  EXPECT_LT(waited, kRedisTimeout + 1s);  // generous: a loaded machine
  // Within the retry window every call fails at once, without touching the network.
  started = Clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(Ask(loop, link, {"GET", "k"}));
  EXPECT_LT(Clock::now() - started, kRedisTimeout);
  EXPECT_EQ(log.With("unreachable"), 1u);
  loop.Stop();
}

TEST(RedisAsyncLinkTest, ANameLookupThatHangsHoldsUpNeitherTheLoopNorTheEnd) {
  testing::HeldLookup lookup;
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto loop = std::make_unique<testing::LoopThread>();
  LogLines log;
  RedisOutageLog outage(log.Report());
  auto link = std::make_unique<RedisAsyncLink>(
      loop->io(), *ParseRedisAddress("redis://redis.invalid:" + std::to_string(redis.port())),
      outage, lookup.Resolver("127.0.0.1", 30s));
  const auto started = Clock::now();
  EXPECT_FALSE(Ask(*loop, *link, {"PING"}));
  EXPECT_LT(Clock::now() - started, kRedisTimeout + 1s);
  // The loop meanwhile does other work at once.
  EXPECT_EQ(loop->Call([] { return 7; }), 7);
  // While the lookup runs, calls fail at once and start no other lookup.
  std::this_thread::sleep_for(kRedisRetryEvery + 100ms);
  EXPECT_FALSE(Ask(*loop, *link, {"PING"}));
  EXPECT_EQ(lookup.lookups(), 1);
  // The lookup's answer, when it comes, serves the next connection.
  lookup.Answer();
  std::optional<RedisValue> pong;
  for (int i = 0; i < 40 && !pong; ++i) {
    std::this_thread::sleep_for(100ms);
    pong = Ask(*loop, *link, {"PING"});
  }
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->string, "PONG");

  // A lookup that never ends does not hold up the end.
  lookup.Hold();
  auto hanging = std::make_unique<RedisAsyncLink>(
      loop->io(), *ParseRedisAddress("redis://other.invalid:1"), outage, lookup.Resolver("", 5s));
  EXPECT_FALSE(Ask(*loop, *hanging, {"PING"}));
  const auto ending = Clock::now();
  loop->Stop();
  hanging.reset();
  link.reset();
  loop.reset();
  EXPECT_LT(Clock::now() - ending, 1s);
}

TEST(RedisAsyncLinkTest, AScriptRunsByItsDigestAndIsSentWholeWhenRedisForgotIt) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  testing::LoopThread loop;
  LogLines log;
  RedisOutageLog outage(log.Report());
  const RedisAddress address = *ParseRedisAddress(redis.Address());
  RedisAsyncLink link(loop.io(), address, outage);
  static const RedisScript kAppend("return redis.call('APPEND', KEYS[1], ARGV[1])");
  static const RedisScript kBroken("return redis.call('NO-SUCH-COMMAND')");
  const auto run = [&](const RedisScript& script, std::string arg) {
    std::promise<std::optional<RedisValue>> promise;
    auto reply = promise.get_future();
    asio::post(loop.io(), [&] {
      link.Run(script, {"k"}, {arg},
               [&](std::optional<RedisValue> value) { promise.set_value(std::move(value)); });
    });
    return reply.get();
  };
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(address));
  for (const char* part : {"a", "b"}) {
    // Unknown to Redis each time: a new Redis, then one told to forget its scripts.
    const std::optional<RedisValue> appended = run(kAppend, part);
    ASSERT_TRUE(appended);
    EXPECT_EQ(appended->integer, part[0] == 'a' ? 1 : 2);
    ASSERT_TRUE(direct.Command({"SCRIPT", "FLUSH"}));
  }
  ASSERT_TRUE(direct.Command({"CONFIG", "RESETSTAT"}));
  run(kAppend, "c");  // loads it (one EVALSHA refused, one EVAL)
  EXPECT_EQ(run(kAppend, "d")->integer, 4);
  const std::string stats = direct.Command({"INFO", "commandstats"})->string;
  EXPECT_NE(stats.find("cmdstat_evalsha:calls=2"), std::string::npos) << stats;
  EXPECT_NE(stats.find("cmdstat_eval:calls=1"), std::string::npos) << stats;
  EXPECT_EQ(direct.Command({"GET", "k"})->string, "abcd");
  EXPECT_EQ(log.With("unreachable"), 0u);  // a script Redis forgot is no outage
  EXPECT_FALSE(run(kBroken, "e"));         // a script's own error fails the call
  loop.Stop();
}

// Commands on one link are answered in the order they were sent, a script's first run on a
// connection among them: by its digest alone it would be refused, and run after the next command.
TEST(RedisAsyncLinkTest, AScriptsFirstRunComesBeforeTheCommandsSentAfterIt) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  testing::LoopThread loop;
  LogLines log;
  RedisOutageLog outage(log.Report());
  RedisAsyncLink link(loop.io(), *ParseRedisAddress(redis.Address()), outage);
  ASSERT_TRUE(Ask(loop, link, {"PING"}));  // the connection stands
  static const RedisScript kSet("return redis.call('SET', KEYS[1], ARGV[1])");
  std::promise<std::optional<RedisValue>> read;
  auto value = read.get_future();
  asio::post(loop.io(), [&] {
    link.Run(kSet, {"k"}, {"written"}, [](std::optional<RedisValue>) {});
    link.Command({"GET", "k"},
                 [&](std::optional<RedisValue> got) { read.set_value(std::move(got)); });
  });
  const std::optional<RedisValue> got = value.get();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->string, "written");
  loop.Stop();
}

TEST(RedisAsyncLinkTest, ChannelsShareOneConnectionAndStandAgainAfterItIsKilled) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  testing::LoopThread loop;
  LogLines log;
  RedisOutageLog outage(log.Report());
  const RedisAddress address = *ParseRedisAddress(redis.Address());
  RedisAsyncLink subscriber(loop.io(), address, outage);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> messages;
  std::atomic<int> subscriptions{0};
  const auto listen = [&](std::string channel) {
    subscriber.Subscribe(
        channel,
        [&, channel](std::string_view message) {
          std::lock_guard lock(mutex);
          messages.push_back(channel + ":" + std::string(message));
          changed.notify_all();
        },
        [&] { ++subscriptions; });
  };
  loop.Call([&] { listen("news"); });
  const auto waitFor = [&](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(50ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return subscriptions == 1; }));
  // A channel added while the subscription stands joins it.
  loop.Call([&] { listen("weather"); });
  ASSERT_TRUE(waitFor([&] { return subscriptions == 2; }));
  EXPECT_TRUE(loop.Call([&] { return subscriber.subscribed(); }));
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(address));
  ASSERT_TRUE(direct.Command({"PUBLISH", "news", "one"}));
  ASSERT_TRUE(direct.Command({"PUBLISH", "weather", "rain"}));
  const std::optional<RedisValue> clients = direct.Command({"CLIENT", "LIST", "TYPE", "pubsub"});
  ASSERT_TRUE(clients);
  EXPECT_EQ(std::count(clients->string.begin(), clients->string.end(), '\n'), 1) << clients->string;
  ASSERT_TRUE(direct.Command({"CLIENT", "KILL", "TYPE", "pubsub"}));
  ASSERT_TRUE(waitFor([&] { return subscriptions == 4; }));  // within kRedisRetryEvery or so
  ASSERT_TRUE(direct.Command({"PUBLISH", "weather", "sun"}));
  ASSERT_TRUE(direct.Command({"PUBLISH", "news", "two"}));
  // Heard before the channel goes: a message still on its way to the loop is dropped with it.
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return messages.size() >= 4;
  }));
  // A channel let go hears nothing more, while the others still do.
  loop.Call([&] { subscriber.Unsubscribe("weather"); });
  ASSERT_TRUE(direct.Command({"PUBLISH", "weather", "snow"}));
  ASSERT_TRUE(direct.Command({"PUBLISH", "news", "three"}));
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 5s, [&] { return messages.size() >= 5; });
  EXPECT_EQ(messages, (std::vector<std::string>{"news:one", "weather:rain", "weather:sun",
                                                "news:two", "news:three"}));
  lock.unlock();
  loop.Stop();
}

}  // namespace
}  // namespace qf
