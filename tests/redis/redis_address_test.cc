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

}  // namespace
}  // namespace qf
