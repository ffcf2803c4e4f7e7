// WeChat's callback addresses against a stand-in for its API: fetched when due and not before,
// the last good list kept through failures, one fetch for two instances sharing a real
// redis-server, and the list's shared text.
#include "app/callback_address_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/wechat_api_fake.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

class CallbackAddressListTest : public ::testing::Test {
 protected:
  ServiceSettings Settings() const {
    return ServiceSettings::Load(
        ProfileFile::FromContent("[services]\r\nwechat_api=" + api_.Base() +
                                 "\r\n[wechat]\r\napp_id=wx0123456789abcdef\r\n"
                                 "app_secret=0123456789abcdef0123456789abcdef\r\n"));
  }
  std::unique_ptr<CallbackAddressList> NewList(CallbackListShare& share, AccessTokenStore& tokens,
                                               std::unique_ptr<WeChatApi>& api) {
    api = std::make_unique<WeChatApi>(tokens);
    return std::make_unique<CallbackAddressList>([this] { return Settings(); }, *api, transport_,
                                                 share, [this] { return now_.load(); });
  }

  testing::WeChatApiFake api_;
  CurlTransport transport_{[](std::string_view, TransferOutcome, long, double) {}};
  std::atomic<std::time_t> now_{1'800'000'000};
};

TEST_F(CallbackAddressListTest, FetchedWhenDueAndKeptThroughFailures) {
  LocalCallbackListShare share;
  InProcessTokenStore tokens;
  std::unique_ptr<WeChatApi> api;
  auto list = NewList(share, tokens, api);
  EXPECT_EQ(list->Current(), nullptr);
  list->Refresh();
  ASSERT_NE(list->Current(), nullptr);
  EXPECT_EQ(list->Current()->ranges.Describe(),
            (std::vector<std::string>{"101.226.62.77", "101.226.103.0/25"}));
  EXPECT_EQ(list->Current()->fetchedAt, now_);
  const std::uint64_t version = list->Version();

  now_ += 23 * 3600;
  list->Refresh();  // not due yet
  EXPECT_EQ(api_.CallbackIpFetches(), 1);

  // A day on WeChat refuses: the last good list stays, and the next try waits.
  api_.SetCallbackIps(R"({"errcode":40164,"errmsg":"invalid ip"})");
  now_ += 3600;
  list->Refresh();
  EXPECT_EQ(api_.CallbackIpFetches(), 2);
  list->Refresh();
  EXPECT_EQ(api_.CallbackIpFetches(), 2);
  EXPECT_EQ(list->Version(), version);
  EXPECT_EQ(list->Current()->ranges.size(), 2u);

  // An empty list would shut WeChat out: it is no good list either.
  api_.SetCallbackIps(R"({"ip_list":[]})");
  now_ += 600;
  list->Refresh();
  EXPECT_EQ(api_.CallbackIpFetches(), 3);
  EXPECT_EQ(list->Current()->ranges.size(), 2u);

  api_.SetCallbackIps(R"({"ip_list":["58.251.80.0/24"]})");
  now_ += 600;
  list->Refresh();
  EXPECT_EQ(list->Current()->ranges.Describe(), (std::vector<std::string>{"58.251.80.0/24"}));
  EXPECT_GT(list->Version(), version);
}

TEST_F(CallbackAddressListTest, TwoInstancesSharingRedisFetchOnce) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  RedisOutageLog log([](RedisOutageLog::Said, std::string_view) {});
  RedisLink link(*ParseRedisAddress(redis.Address()), log);
  RedisCallbackListShare shareA(link, "test:"), shareB(link, "test:");
  InProcessTokenStore tokensA, tokensB;
  std::unique_ptr<WeChatApi> apiA, apiB;
  auto a = NewList(shareA, tokensA, apiA);
  auto b = NewList(shareB, tokensB, apiB);
  a->Refresh();
  b->Refresh();
  EXPECT_EQ(api_.CallbackIpFetches(), 1);
  ASSERT_NE(b->Current(), nullptr);
  EXPECT_EQ(b->Current()->ranges, a->Current()->ranges);
  EXPECT_EQ(b->Current()->fetchedAt, a->Current()->fetchedAt);
  // Stored under the account's AppID, for longer than a list is trusted.
  RedisConnection direct;
  ASSERT_TRUE(direct.Open(*ParseRedisAddress(redis.Address())));
  const std::optional<RedisValue> ttl =
      direct.Command({"TTL", "test:callback_ips:wx0123456789abcdef"});
  ASSERT_TRUE(ttl);
  EXPECT_GT(ttl->integer, 48 * 3600);

  // An instance that finds another one fetching takes its list the moment it is stored.
  ASSERT_TRUE(direct.Command({"SET", "other:callback_ips:wx0123456789abcdef:fetch", "1"}));
  RedisCallbackListShare shareC(link, "other:");
  InProcessTokenStore tokensC;
  std::unique_ptr<WeChatApi> apiC;
  auto c = NewList(shareC, tokensC, apiC);
  std::thread other([&] {
    std::this_thread::sleep_for(300ms);
    shareC.Store("wx0123456789abcdef", "1800000000\n9.9.9.9");
  });
  c->Refresh();
  other.join();
  ASSERT_NE(c->Current(), nullptr);
  EXPECT_EQ(c->Current()->ranges.Describe(), (std::vector<std::string>{"9.9.9.9"}));
  EXPECT_EQ(api_.CallbackIpFetches(), 1);
}

TEST_F(CallbackAddressListTest, TheSharedTextRoundTripsAndNonsenseIsNoList) {
  const CallbackAddresses list{AddressRanges::ParseList("1.2.3.4, 10.0.0.0/8"), 1'800'000'000};
  const std::string text = CallbackAddressList::Encode(list);
  EXPECT_EQ(text, "1800000000\n1.2.3.4\n10.0.0.0/8");
  const std::optional<CallbackAddresses> back = CallbackAddressList::Decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ranges, list.ranges);
  EXPECT_EQ(back->fetchedAt, list.fetchedAt);
  for (const char* nonsense : {"", "1800000000", "x\n1.2.3.4", "1800000000\nnot an address"}) {
    EXPECT_FALSE(CallbackAddressList::Decode(nonsense)) << nonsense;
  }
}

}  // namespace
}  // namespace qf
