// Redis as it is run, against real redis-servers: every connection (blocking, for commands, for
// channels) authenticates with a password or an ACL user before its first command and SELECTs its
// database; a refused password is said once and never shown; a primary demoted behind one address
// is left for the server the address then leads to.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "redis/redis_link.h"
#include "redis/redis_loop_links.h"
#include "support/loop_thread.h"
#include "support/outage_lines.h"
#include "support/redis_server.h"
#include "support/tcp_proxy.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Ask;
using testing::LogLines;

// Subscribes `links` to `channel`; the future is set with the first message.
std::future<std::string> FirstMessage(testing::LoopThread& loop, RedisLoopLinks& links,
                                      const std::string& channel) {
  auto promise = std::make_shared<std::promise<std::string>>();
  auto heard = promise->get_future();
  loop.Call([&] {
    links.channels.Subscribe(channel,
                             [promise, done = false](std::string_view message) mutable {
                               if (!std::exchange(done, true))
                                 promise->set_value(std::string(message));
                             },
                             {});
  });
  return heard;
}

TEST(RedisCredentialsTest, EveryConnectionAuthenticatesWithAPasswordOrAnAclUser) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string credentials;  // as the address carries them
  };
  const Case cases[] = {
      {"requirepass", {"--requirepass", "s3cret"}, ":s3cret@"},
      {"an ACL user, the default user off",
       {"--user", "default", "off", "--user", "qf", "on", ">p@ss:w", "~*", "&*", "+@all"},
       "qf:p%40ss%3Aw@"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::RedisServer redis;
    ASSERT_TRUE(redis.Start(c.options));
    const RedisAddress address = *ParseRedisAddress(
        "redis://" + c.credentials + "127.0.0.1:" + std::to_string(redis.port()) + "/2");
    LogLines lines;
    RedisOutageLog log(lines.Report());
    RedisLink blocking(address, log);
    ASSERT_TRUE(blocking.Command({"SET", "k", "v"}));
    testing::LoopThread loop;
    auto links = std::make_unique<RedisLoopLinks>(loop.io(), address, log);
    std::future<std::string> heard = FirstMessage(loop, *links, "c");
    const std::optional<RedisValue> got = Ask(loop, links->commands, {"GET", "k"});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->string, "v");  // the same database
    // The subscription stands once its AUTH went through; then a message reaches it.
    for (int i = 0; i < 100 && heard.wait_for(20ms) != std::future_status::ready; ++i) {
      blocking.Command({"PUBLISH", "c", "hello"});
    }
    ASSERT_EQ(heard.wait_for(1s), std::future_status::ready);
    EXPECT_EQ(heard.get(), "hello");
    EXPECT_TRUE(lines.lines.empty()) << lines.lines.front();
    loop.Call([&] { links.reset(); });
  }
}

TEST(RedisCredentialsTest, ARefusedPasswordIsSaidOnceAndNeverShown) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start({"--requirepass", "right"}));
  const std::string port = std::to_string(redis.port());
  struct Case {
    const char* what;
    std::string address;
  };
  const Case cases[] = {{"a wrong password", "redis://:wr0ng-s3cret@127.0.0.1:" + port},
                        {"a wrong user", "redis://nobody:wr0ng-s3cret@127.0.0.1:" + port},
                        {"no password at all", "redis://127.0.0.1:" + port}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RedisAddress address = *ParseRedisAddress(c.address);
    LogLines lines;
    RedisOutageLog log(lines.Report());
    RedisLink blocking(address, log);
    testing::LoopThread loop;
    auto links = std::make_unique<RedisLoopLinks>(loop.io(), address, log);
    for (int i = 0; i < 3; ++i) {
      EXPECT_FALSE(blocking.Command({"SET", "k", "v"}));
      EXPECT_FALSE(Ask(loop, links->commands, {"SET", "k", "v"}));
      blocking.TryAgainNow();
      loop.Call([&] { links->commands.TryAgainNow(); });
    }
    EXPECT_EQ(log.Current(), RedisOutageLog::Trouble::kRefusedPassword);
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_NE(lines.lines[0].find("refused the password"), std::string::npos) << lines.lines[0];
    EXPECT_EQ(lines.lines[0].find("wr0ng"), std::string::npos) << lines.lines[0];
    EXPECT_EQ(address.Describe().find("wr0ng"), std::string::npos);
    RedisConnection direct;
    EXPECT_EQ(direct.Open(address), c.address.find('@') == std::string::npos);
    EXPECT_EQ(direct.error().find("wr0ng"), std::string::npos) << direct.error();
    loop.Call([&] { links.reset(); });
  }
}

// Writes through `write` until one goes through (3 s at most); how long that took.
template <typename Write>
std::optional<Clock::duration> UntilAWriteGoesThrough(Write write) {
  const Clock::time_point started = Clock::now();
  while (Clock::now() - started < 3s) {
    if (write()) return Clock::now() - started;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

TEST(RedisCredentialsTest, APrimaryDemotedBehindOneAddressIsLeftForTheNewOne) {
  testing::RedisServer first;
  testing::RedisServer second;
  ASSERT_TRUE(first.Start({"--requirepass", "pw", "--masterauth", "pw"}));
  ASSERT_TRUE(second.Start({"--requirepass", "pw", "--masterauth", "pw"}));
  testing::TcpProxy proxy(first.port());
  const RedisAddress address =
      *ParseRedisAddress("redis://:pw@127.0.0.1:" + std::to_string(proxy.port()));
  LogLines lines;
  RedisOutageLog log(lines.Report());
  RedisLink blocking(address, log);
  testing::LoopThread loop;
  auto links = std::make_unique<RedisLoopLinks>(loop.io(), address, log);
  ASSERT_TRUE(Ask(loop, links->commands, {"SET", "before", "1"}));
  ASSERT_TRUE(blocking.Command({"SET", "before", "1"}));

  // The first becomes the second's replica, and the address now leads to the second.
  RedisConnection admin;
  ASSERT_TRUE(
      admin.Open(*ParseRedisAddress("redis://:pw@127.0.0.1:" + std::to_string(first.port()))));
  ASSERT_TRUE(admin.Command({"REPLICAOF", "127.0.0.1", std::to_string(second.port())}));
  proxy.PointAt(second.port());

  const auto async = UntilAWriteGoesThrough([&] {
    return Ask(loop, links->commands, {"SET", "after", "async"}).has_value();
  });
  const auto sync = UntilAWriteGoesThrough([&] {
    return blocking.Command({"SET", "after", "sync"}).has_value();
  });
  ASSERT_TRUE(async);
  ASSERT_TRUE(sync);
  EXPECT_LT(*async, 2s);
  EXPECT_LT(*sync, 2s);
  RedisConnection onSecond;
  ASSERT_TRUE(
      onSecond.Open(*ParseRedisAddress("redis://:pw@127.0.0.1:" + std::to_string(second.port()))));
  EXPECT_EQ(onSecond.Command({"GET", "after"})->string, "sync");
  EXPECT_LE(lines.lines.size(), 2u);  // the refusal, and its end
  loop.Call([&] { links.reset(); });
}

}  // namespace
}  // namespace qf
