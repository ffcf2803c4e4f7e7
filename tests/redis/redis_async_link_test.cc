// The asynchronous link against a real redis-server and against a Redis that cannot answer:
// commands and the database, every wait bounded, a name lookup that hangs held off the loop, and
// a subscription that comes back after its connection is killed.
#include "redis/redis_async_link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "redis/redis_link.h"
#include "support/loop_thread.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string LineOf(RedisOutageLog::Said said, std::string_view why) {
  switch (said) {
    case RedisOutageLog::Said::kUnreachable:
      return "unreachable (" + std::string(why) + ")";
    case RedisOutageLog::Said::kRefusingWrites:
      return "refusing writes (" + std::string(why) + ")";
    case RedisOutageLog::Said::kReachableAgain:
      return "reachable again";
    case RedisOutageLog::Said::kAcceptingWritesAgain:
      return "accepting writes again";
  }
  return "";
}

// The outage log's lines, kept.
struct LogLines {
  size_t With(std::string_view part) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }
  RedisOutageLog::Report Report() {
    return [this](RedisOutageLog::Said said, std::string_view why) {
      std::lock_guard lock(mutex);
      lines.push_back(LineOf(said, why));
    };
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A command's reply, waited for off the loop.
std::optional<RedisValue> Ask(testing::LoopThread& loop, RedisAsyncLink& link,
                              std::vector<std::string> argv) {
  auto promise = std::make_shared<std::promise<std::optional<RedisValue>>>();
  auto reply = promise->get_future();
  asio::post(loop.io(), [&link, argv = std::move(argv), promise] {
    link.Command(
        argv, [promise](std::optional<RedisValue> value) { promise->set_value(std::move(value)); });
  });
  return reply.get();
}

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
  struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> lookups{0};
  };
  auto gate = std::make_shared<Gate>();
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  auto loop = std::make_unique<testing::LoopThread>();
  LogLines log;
  RedisOutageLog outage(log.Report());
  auto link = std::make_unique<RedisAsyncLink>(
      loop->io(), *ParseRedisAddress("redis://redis.invalid:" + std::to_string(redis.port())),
      outage, [gate](const std::string&) {
        ++gate->lookups;
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, 30s, [&] { return gate->open; });
        return std::string("127.0.0.1");
      });
  const auto started = Clock::now();
  EXPECT_FALSE(Ask(*loop, *link, {"PING"}));
  EXPECT_LT(Clock::now() - started, kRedisTimeout + 1s);
  // The loop meanwhile does other work at once.
  EXPECT_EQ(loop->Call([] { return 7; }), 7);
  // While the lookup runs, calls fail at once and start no other lookup.
  std::this_thread::sleep_for(kRedisRetryEvery + 100ms);
  EXPECT_FALSE(Ask(*loop, *link, {"PING"}));
  EXPECT_EQ(gate->lookups, 1);
  // The lookup's answer, when it comes, serves the next connection.
  {
    std::lock_guard lock(gate->mutex);
    gate->open = true;
  }
  gate->opened.notify_all();
  std::optional<RedisValue> pong;
  for (int i = 0; i < 40 && !pong; ++i) {
    std::this_thread::sleep_for(100ms);
    pong = Ask(*loop, *link, {"PING"});
  }
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->string, "PONG");

  // A lookup that never ends does not hold up the end.
  gate->open = false;
  auto hanging = std::make_unique<RedisAsyncLink>(
      loop->io(), *ParseRedisAddress("redis://other.invalid:1"), outage,
      [gate](const std::string&) {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, 5s, [&] { return gate->open; });
        return std::string();
      });
  EXPECT_FALSE(Ask(*loop, *hanging, {"PING"}));
  const auto ending = Clock::now();
  loop->Stop();
  hanging.reset();
  link.reset();
  loop.reset();
  EXPECT_LT(Clock::now() - ending, 1s);
}

TEST(RedisAsyncLinkTest, ASubscriptionStandsAgainAfterItsConnectionIsKilled) {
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
  loop.Call([&] {
    subscriber.Subscribe(
        "news",
        [&](std::string_view message) {
          std::lock_guard lock(mutex);
          messages.emplace_back(message);
          changed.notify_all();
        },
        [&] { ++subscriptions; });
  });
  const auto waitFor = [&](auto done) {
    for (int i = 0; i < 100 && !done(); ++i) std::this_thread::sleep_for(50ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return subscriptions == 1; }));
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(address));
  ASSERT_TRUE(direct.Command({"PUBLISH", "news", "one"}));
  ASSERT_TRUE(direct.Command({"CLIENT", "KILL", "TYPE", "pubsub"}));
  ASSERT_TRUE(waitFor([&] { return subscriptions == 2; }));  // within kRedisRetryEvery or so
  ASSERT_TRUE(direct.Command({"PUBLISH", "news", "two"}));
  std::unique_lock lock(mutex);
  changed.wait_for(lock, 5s, [&] { return messages.size() >= 2; });
  EXPECT_EQ(messages, (std::vector<std::string>{"one", "two"}));
  lock.unlock();
  loop.Stop();
}

}  // namespace
}  // namespace qf
