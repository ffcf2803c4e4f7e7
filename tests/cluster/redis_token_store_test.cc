// Two instances' token stores sharing a real redis-server: one fetch for both however many ask at
// once, a refused token replaced once for both, each on its own while Redis is down, and two
// accounts on one prefix each with its own token.
#include "cluster/redis_token_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kAccount = "wx0123456789abcdef";

struct Instance {
  explicit Instance(const RedisAddress& address)
      : log(nullptr), link(address, log), tokens(link, "test:") {}
  RedisOutageLog log;
  RedisLink link;
  RedisTokenStore tokens;
};

class RedisTokenStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(redis_.Start());
    a_ = std::make_unique<Instance>(*ParseRedisAddress(redis_.Address()));
    b_ = std::make_unique<Instance>(*ParseRedisAddress(redis_.Address()));
  }

  // A fetch from WeChat that takes a while and hands out TOKEN1, TOKEN2, ...
  FetchedToken Fetch() {
    const int n = ++fetches_;
    std::this_thread::sleep_for(100ms);
    return {"TOKEN" + std::to_string(n), 7200s};
  }
  std::function<FetchedToken()> Fetcher() {
    return [this] { return Fetch(); };
  }

  testing::RedisServer redis_;
  std::unique_ptr<Instance> a_;
  std::unique_ptr<Instance> b_;
  std::atomic<int> fetches_{0};
};

TEST_F(RedisTokenStoreTest, ManyThreadsOnTwoInstancesFetchOnce) {
  std::vector<std::string> got(16);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back(
        [&, t] { got[t] = (t % 2 == 0 ? a_ : b_)->tokens.Get(kAccount, Fetcher()); });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(fetches_, 1);
  for (const std::string& token : got) EXPECT_EQ(token, "TOKEN1");
  // Kept in Redis under the account, for the token's lifetime, not longer.
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(*ParseRedisAddress(redis_.Address())));
  const std::optional<RedisValue> ttl = direct.Command({"PTTL", "test:token:wx0123456789abcdef"});
  ASSERT_TRUE(ttl);
  EXPECT_GT(ttl->integer, 7100000);
  EXPECT_LE(ttl->integer, 7200000);
  EXPECT_EQ(direct.Command({"EXISTS", "test:token:wx0123456789abcdef:lock"})->integer,
            0);  // let go
}

TEST_F(RedisTokenStoreTest, ARefusedTokenIsReplacedOnceForBoth) {
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(b_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  // WeChat refuses TOKEN1 to both instances at about the same time.
  std::string fromA;
  std::string fromB;
  std::thread other([&] { fromB = b_->tokens.Get(kAccount, Fetcher(), "TOKEN1"); });
  fromA = a_->tokens.Get(kAccount, Fetcher(), "TOKEN1");
  other.join();
  EXPECT_EQ(fetches_, 2);
  EXPECT_EQ(fromA, "TOKEN2");
  EXPECT_EQ(fromB, "TOKEN2");
  // A refusal of a token already replaced fetches nothing.
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher(), "TOKEN1"), "TOKEN2");
  EXPECT_EQ(fetches_, 2);
}

TEST_F(RedisTokenStoreTest, AFailedFetchIsNotSharedAndIsTriedAgain) {
  EXPECT_EQ(a_->tokens.Get(kAccount, [] { return FetchedToken(); }), "");
  EXPECT_EQ(b_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(fetches_, 1);
}

TEST_F(RedisTokenStoreTest, AnInstanceOnTheUnixSocketSharesWithOneOnTcp) {
  Instance local(*ParseRedisAddress(redis_.UnixAddress()));
  EXPECT_EQ(local.tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(fetches_, 1);
}

TEST_F(RedisTokenStoreTest, WithRedisDownEachInstanceFetchesForItself) {
  redis_.Stop();
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(b_->tokens.Get(kAccount, Fetcher()), "TOKEN2");
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");  // kept in the process meanwhile
  EXPECT_EQ(fetches_, 2);
}

TEST_F(RedisTokenStoreTest, TwoAccountsOnOnePrefixEachUseTheirOwnToken) {
  // Account A's instance and account B's, sharing the Redis and the built-in prefix.
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(b_->tokens.Get("wxfedcba9876543210", Fetcher()), "TOKEN2");
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(b_->tokens.Get("wxfedcba9876543210", Fetcher()), "TOKEN2");
  // B's refusal of its own token renews B's alone.
  EXPECT_EQ(b_->tokens.Get("wxfedcba9876543210", Fetcher(), "TOKEN2"), "TOKEN3");
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher()), "TOKEN1");
  EXPECT_EQ(fetches_, 3);
}

// A wait for another instance's fetch (one that hangs, say) ends when the caller's time is up or
// the endpoint stops, not when the lock lapses 15 s later.
TEST_F(RedisTokenStoreTest, WaitingForAnotherInstancesFetchEndsWithTheCall) {
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(*ParseRedisAddress(redis_.Address())));
  ASSERT_TRUE(
      direct.Command({"SET", "test:token:wx0123456789abcdef:lock", "another", "PX", "15000"}));
  const auto began = std::chrono::steady_clock::now();
  const auto stopAfter = [began](std::chrono::milliseconds after) {
    return [began, after]() -> const char* {
      return std::chrono::steady_clock::now() - began >= after ? "stopping" : nullptr;
    };
  };
  EXPECT_EQ(a_->tokens.Get(kAccount, Fetcher(), "", stopAfter(300ms)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  EXPECT_EQ(fetches_, 0);
}

TEST(InProcessTokenStoreTest, WaitingForAnotherThreadsFetchEndsWithTheCall) {
  InProcessTokenStore tokens;
  std::atomic<bool> release{false};
  std::thread slow([&] {
    tokens.Get("wxA", [&] {
      while (!release) std::this_thread::sleep_for(10ms);
      return FetchedToken{"TOKEN", 7200s};
    });
  });
  std::this_thread::sleep_for(100ms);  // the slow fetch is under way
  const auto began = std::chrono::steady_clock::now();
  const std::string got = tokens.Get(
      "wxA",
      [] {
        return FetchedToken{"OTHER", 7200s};
      },
      "",
      [began]() -> const char* {
        return std::chrono::steady_clock::now() - began >= 200ms ? "the call's time is up"
                                                                 : nullptr;
      });
  EXPECT_EQ(got, "");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 2s);
  release = true;
  slow.join();
  EXPECT_EQ(tokens.Get("wxA", [] { return FetchedToken{"OTHER", 7200s}; }), "TOKEN");
}

TEST(InProcessTokenStoreTest, AnotherAccountIsNeverHandedTheToken) {
  InProcessTokenStore tokens;
  int fetches = 0;
  const auto fetch = [&] {
    return FetchedToken{"TOKEN" + std::to_string(++fetches), std::chrono::seconds(7200)};
  };
  EXPECT_EQ(tokens.Get("wxA", fetch), "TOKEN1");
  EXPECT_EQ(tokens.Get("wxB", fetch), "TOKEN2");  // the settings now name another account
  EXPECT_EQ(tokens.Get("wxA", fetch), "TOKEN1");
}

}  // namespace
}  // namespace qf
