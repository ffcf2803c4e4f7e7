#include "redis/redis_address.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(RedisAddress, BothFormsAndWhatIsNeither) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    const char* path;
    int database;
  };
  const Case cases[] = {
      {"redis://127.0.0.1:6379", true, "127.0.0.1", 6379, "", 0},
      {"redis://cache.internal:6380/2", true, "cache.internal", 6380, "", 2},
      {"redis://[::1]:6379/0", true, "::1", 6379, "", 0},
      {"unix:/run/redis/redis.sock", true, "", 0, "/run/redis/redis.sock", 0},
      {"", false, "", 0, "", 0},
      {"unix:", false, "", 0, "", 0},
      {"redis://127.0.0.1", false, "", 0, "", 0},
      {"redis://:6379", false, "", 0, "", 0},
      {"redis://127.0.0.1:0", false, "", 0, "", 0},
      {"redis://127.0.0.1:65536", false, "", 0, "", 0},
      {"redis://127.0.0.1:63x9", false, "", 0, "", 0},
      {"redis://127.0.0.1:6379/", false, "", 0, "", 0},
      {"redis://127.0.0.1:6379/db", false, "", 0, "", 0},
      {"redis://::1:6379", false, "", 0, "", 0},
      {"http://127.0.0.1:6379", false, "", 0, "", 0},
      {"127.0.0.1:6379", false, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    const std::optional<RedisAddress> address = ParseRedisAddress(c.text);
    ASSERT_EQ(address.has_value(), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->unixPath, c.path) << c.text;
    EXPECT_EQ(address->database, c.database) << c.text;
    EXPECT_EQ(ParseRedisAddress(address->Describe())->Describe(), address->Describe()) << c.text;
  }
}

TEST(RedisAddress, CredentialsAndSentinels) {
  struct Case {
    const char* text;
    const char* user;
    const char* password;
    std::vector<HostPort> sentinels;
    const char* master;
    int database;
    const char* described;  // never the password
  };
  const Case cases[] = {
      {"redis://:s3cret@10.0.0.5:6379", "", "s3cret", {}, "", 0, "redis://10.0.0.5:6379"},
      {"redis://qf:p%40ss%3Aw%2Fd@cache:6380/3",
       "qf",
       "p@ss:w/d",
       {},
       "",
       3,
       "redis://qf@cache:6380/3"},
      {"redis://qf@cache:6380", "qf", "", {}, "", 0, "redis://qf@cache:6380"},
      // A raw "@" in the password: the host is after the last one.
      {"redis://:pa@ss@127.0.0.1:6379", "", "pa@ss", {}, "", 0, "redis://127.0.0.1:6379"},
      {"redis-sentinel://:pw@s1:26379,s2:26380,[::1]:26381/mymaster/2",
       "",
       "pw",
       {{"s1", 26379}, {"s2", 26380}, {"::1", 26381}},
       "mymaster",
       2,
       "redis-sentinel://s1:26379,s2:26380,[::1]:26381/mymaster/2"},
      {"redis-sentinel://s1:26379/mymaster",
       "",
       "",
       {{"s1", 26379}},
       "mymaster",
       0,
       "redis-sentinel://s1:26379/mymaster"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<RedisAddress> address = ParseRedisAddress(c.text);
    ASSERT_TRUE(address);
    EXPECT_EQ(address->user, c.user);
    EXPECT_EQ(address->password, c.password);
    EXPECT_EQ(address->sentinels, c.sentinels);
    EXPECT_EQ(address->master, c.master);
    EXPECT_EQ(address->database, c.database);
    EXPECT_EQ(address->Describe(), c.described);
  }
  for (const char* broken : {"redis://:p%4@h:1", "redis://:p%zz@h:1", "redis-sentinel://s1:26379",
                             "redis-sentinel://s1:26379/", "redis-sentinel://s1:26379,/m",
                             "redis-sentinel://s1/m", "redis-sentinel://s1:1/m/x"}) {
    EXPECT_FALSE(ParseRedisAddress(broken)) << broken;
  }
}

}  // namespace
}  // namespace qf
