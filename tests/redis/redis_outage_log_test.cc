// What the operator hears of Redis: each kind of outage said at its start, at most once a minute
// while it lasts and once at its end; reads that succeed do not end an outage of writes; an
// outage that flickers costs two lines a minute. Then an out-of-memory Redis through a real
// redis-server.
#include "redis/redis_outage_log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "redis/redis_link.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Said = RedisOutageLog::Said;
using Trouble = RedisOutageLog::Trouble;

class RedisOutageLogTest : public ::testing::Test {
 protected:
  RedisOutageLog::Clock::time_point now_{std::chrono::hours(1)};
  std::mutex mutex_;
  std::vector<Said> said_;  // guarded by mutex_
  RedisOutageLog log_{[this](Said said, std::string_view) {
                        std::lock_guard lock(mutex_);
                        said_.push_back(said);
                      },
                      [this] { return now_; }};
};

TEST_F(RedisOutageLogTest, AnOutageIsSaidAtItsStartOnceAMinuteAndAtItsEnd) {
  log_.Failed(Trouble::kUnreachable, "refused");
  now_ += 30s;
  log_.Failed(Trouble::kUnreachable, "refused");
  now_ += 31s;
  log_.Failed(Trouble::kUnreachable, "refused");  // a minute on: said again
  log_.Succeeded(false);                          // any answer ends unreachability
  log_.Succeeded(false);
  EXPECT_EQ(said_,
            (std::vector<Said>{Said::kUnreachable, Said::kUnreachable, Said::kReachableAgain}));
}

TEST_F(RedisOutageLogTest, OnlyAWriteEndsAnOutageOfWrites) {
  log_.Failed(Trouble::kRefusingWrites, "OOM command not allowed");
  log_.Succeeded(false);  // a read
  log_.Succeeded(false);
  log_.Succeeded(true);  // a write
  EXPECT_EQ(said_, (std::vector<Said>{Said::kRefusingWrites, Said::kAcceptingWritesAgain}));
}

TEST_F(RedisOutageLogTest, AnOutageThatFlickersCostsTwoLinesAMinute) {
  // Ten seconds of refusals between writes that go through, as a Redis at its memory limit does.
  for (int i = 0; i < 100; ++i) {
    log_.Failed(Trouble::kRefusingWrites, "OOM command not allowed");
    now_ += 50ms;
    log_.Succeeded(true);
    now_ += 50ms;
  }
  EXPECT_EQ(said_, (std::vector<Said>{Said::kRefusingWrites, Said::kAcceptingWritesAgain}));
  // One that lasts past the minute is said again, and its end with it.
  now_ += 61s;
  log_.Failed(Trouble::kRefusingWrites, "OOM command not allowed");
  log_.Succeeded(true);
  EXPECT_EQ(said_.size(), 4u);
}

TEST_F(RedisOutageLogTest, ErrorRepliesAndCommandsAreSortedAsRedisMeansThem) {
  EXPECT_EQ(RedisOutageLog::TroubleOf("OOM command not allowed when used memory > 'maxmemory'."),
            Trouble::kRefusingWrites);
  EXPECT_EQ(RedisOutageLog::TroubleOf("READONLY You can't write against a read only replica."),
            Trouble::kRefusingWrites);
  EXPECT_EQ(RedisOutageLog::TroubleOf("MISCONF Redis is configured to save RDB snapshots"),
            Trouble::kRefusingWrites);
  EXPECT_EQ(RedisOutageLog::TroubleOf("LOADING Redis is loading the dataset in memory"),
            Trouble::kUnreachable);
  for (const char* read : {"GET", "mget", "PTTL", "EXISTS"}) {
    EXPECT_FALSE(RedisOutageLog::Writes(read)) << read;
  }
  for (const char* write : {"SET", "EVAL", "DEL", "PUBLISH", "GETSET"}) {
    EXPECT_TRUE(RedisOutageLog::Writes(write)) << write;
  }
}

TEST(RedisOutageLogRealTest, ARedisOutOfMemoryIsRefusingWritesUntilAWriteGoesThrough) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  std::mutex mutex;
  std::vector<std::string> lines;
  RedisOutageLog log([&](Said said, std::string_view why) {
    std::lock_guard lock(mutex);
    lines.push_back(said == Said::kRefusingWrites ? "refusing writes (" + std::string(why) + ")"
                    : said == Said::kAcceptingWritesAgain ? "accepting writes again"
                                                          : "other");
  });
  const RedisAddress address = *ParseRedisAddress(redis.Address());
  RedisLink link(address, log);
  ASSERT_TRUE(link.Command({"SET", "k", "v"}));
  RedisConnection admin;
  ASSERT_TRUE(admin.Open(address));
  ASSERT_TRUE(admin.Command({"CONFIG", "SET", "maxmemory", "1"}));
  for (int i = 0; i < 20; ++i) {
    EXPECT_FALSE(link.Command({"SET", "k", std::to_string(i)}));
    EXPECT_TRUE(link.Command({"GET", "k"}));  // reads still answer
  }
  ASSERT_TRUE(admin.Command({"CONFIG", "SET", "maxmemory", "0"}));
  EXPECT_TRUE(link.Command({"SET", "k", "back"}));
  std::lock_guard lock(mutex);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("refusing writes (OOM")) << lines[0];
  EXPECT_EQ(lines[1], "accepting writes again");
}

}  // namespace
}  // namespace qf
