// Late replies against a stand-in for WeChat's API: the message as WeChat wants it, one token
// for many messages and many threads, and the token renewed when WeChat refuses it.
#include "app/late_replies.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "app/endpoint_program.h"
#include "cluster/late_reply_share.h"
#include "fakes/wechat_api_fake.h"
#include "redis/redis_link.h"
#include "redis/redis_outage_log.h"
#include "support/gbk.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using testing::Gbk;

class LateRepliesTest : public ::testing::Test {
 protected:
  ServiceSettings Settings(std::string_view wechat =
                               "app_id=wx0123456789abcdef\r\n"
                               "app_secret=0123456789abcdef0123456789abcdef\r\n") {
    return ServiceSettings::Load(ProfileFile::FromContent(
        "[services]\r\nwechat_api=" + api_.Base() + "\r\n[wechat]\r\n" + std::string(wechat)));
  }
  bool Send(const std::string& text) { return SendWith(late_, text) == LateSend::kSent; }
  LateSend SendWith(LateReplies& late, const std::string& text) {
    InboundMessage message;
    message.fromUserName = "oFollower1";
    Answer answer;
    answer.reply = "<xml>...</xml>";
    answer.content = Gbk(text);
    CallBudget budget(CallBudget::Clock::now() + std::chrono::seconds(30));
    return late.Send(message, answer, budget);
  }

  testing::WeChatApiFake api_;
  ServiceSettings settings_ = Settings();
  InProcessTokenStore tokens_;
  std::mutex mutex_;
  std::vector<std::string> services_;  // guarded by mutex_: the service each request named
  CurlTransport transport_{[this](std::string_view service, TransferOutcome, long, double) {
    std::lock_guard lock(mutex_);
    services_.emplace_back(service);
  }};
  WeChatApi wechat_{tokens_};
  LateReplies late_{[this] { return settings_; }, wechat_, transport_};
};

TEST_F(LateRepliesTest, ATextGoesAsRawUtf8WithOneTokenForMany) {
  EXPECT_TRUE(Send("关于您要观看的【星际】为您找到了以下记录"));
  EXPECT_TRUE(Send("second"));
  ASSERT_EQ(api_.Messages().size(), 2u);
  EXPECT_EQ(
      api_.Messages()[0].body,
      "{\"msgtype\":\"text\",\"text\":{\"content\":\"关于您要观看的【星际】为您找到了以下记录\"},"
      "\"touser\":\"oFollower1\"}");
  EXPECT_EQ(api_.Messages()[1].token, "TOKEN1");
  EXPECT_EQ(api_.TokenFetches(), 1);
  EXPECT_EQ(api_.TokenRequests()[0],
            "{\"appid\":\"wx0123456789abcdef\",\"grant_type\":\"client_credential\","
            "\"secret\":\"0123456789abcdef0123456789abcdef\"}");
  // A token fetch and two sends, each named as WeChat's API.
  std::lock_guard lock(mutex_);
  EXPECT_EQ(services_, std::vector<std::string>(3, "wechat_api"));
}

TEST_F(LateRepliesTest, ARefusedTokenIsFetchedOnceMoreAndTheMessageSentOnceMore) {
  for (const long refusal : {40001L, 40014L, 42001L}) {
    api_.FailSends({refusal});
    const size_t before = api_.Messages().size();
    const int fetchesBefore = api_.TokenFetches();
    EXPECT_TRUE(Send("hello")) << refusal;
    EXPECT_EQ(api_.Messages().size(), before + 2) << refusal;
    EXPECT_EQ(api_.TokenFetches(), fetchesBefore + (before == 0 ? 2 : 1)) << refusal;
    EXPECT_NE(api_.Messages().back().token, api_.Messages()[before].token) << refusal;
  }
  // Refused twice: given up after the second send. Other errors are not retried.
  api_.FailSends({40001, 40001});
  size_t before = api_.Messages().size();
  EXPECT_FALSE(Send("hello"));
  EXPECT_EQ(api_.Messages().size(), before + 2);
  api_.FailSends({45015});
  before = api_.Messages().size();
  EXPECT_FALSE(Send("hello"));
  EXPECT_EQ(api_.Messages().size(), before + 1);
}

TEST_F(LateRepliesTest, WeChatsAnswersAreSortedAndAnAccountThatMayNotSendIsLeftAlone) {
  struct Case {
    long errcode;  // WeChat's answer to the first send
    LateSend end;  // what became of the answer
    size_t sends;  // the sends it took
    bool off;      // whether late replies are off afterwards
  };
  const Case cases[] = {
      {48001, LateSend::kUnavailable, 1, true},  // the account may not send
      {40164, LateSend::kUnavailable, 1, true},  // this server's address is not allowed
      {45009, LateSend::kUnavailable, 1, true},  // the day's quota is spent
      {45015, LateSend::kFailed, 1, false},      // this follower only
      {45047, LateSend::kFailed, 1, false},
      {45011, LateSend::kSent, 2, false},    // busy: once more, 1 to 2 s later
      {44444, LateSend::kFailed, 1, false},  // anything else: this answer is dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errcode);
    LateReplies late{[this] { return settings_; }, wechat_, transport_};
    api_.FailSends({c.errcode});
    size_t before = api_.Messages().size();
    EXPECT_EQ(SendWith(late, "hello"), c.end);
    EXPECT_EQ(api_.Messages().size() - before, c.sends);
    EXPECT_EQ(late.state().OffAt(LateReplyState::Clock::now()).has_value(), c.off);
    // The next answer: no request at all while they are off.
    before = api_.Messages().size();
    EXPECT_EQ(SendWith(late, "again"), c.off ? LateSend::kUnavailable : LateSend::kSent);
    EXPECT_EQ(api_.Messages().size() - before, c.off ? 0u : 1u);
    // A reload tries the account again; a spent quota stays spent.
    late.state().SettingsReloaded();
    EXPECT_EQ(late.state().OffAt(LateReplyState::Clock::now()).has_value(), c.errcode == 45009);
  }
  // Keys WeChat will not give a token for turn them off as well.
  InProcessTokenStore tokens;  // none kept yet
  WeChatApi wechat{tokens};
  LateReplies late{[this] { return settings_; }, wechat, transport_};
  api_.RefuseTokens(40125);
  EXPECT_EQ(SendWith(late, "hello"), LateSend::kUnavailable);
  const auto off = late.state().OffAt(LateReplyState::Clock::now());
  ASSERT_TRUE(off);
  EXPECT_EQ(off->errcode, 40125);
}

TEST_F(LateRepliesTest, TheOtherInstancesHearOfARefusalThroughRedis) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  RedisOutageLog log([](RedisOutageLog::Said, std::string_view) {});
  RedisLink link(*ParseRedisAddress(redis.Address()), log);
  RedisLateReplyShare share(link, "test:");
  LateReplies a{[this] { return settings_; }, wechat_, transport_, &share};
  LateReplies b{[this] { return settings_; }, wechat_, transport_, &share};
  api_.FailSends({48001});
  EXPECT_EQ(SendWith(a, "hello"), LateSend::kUnavailable);
  b.Refresh();
  EXPECT_TRUE(b.state().OffAt(LateReplyState::Clock::now()));
  const size_t before = api_.Messages().size();
  EXPECT_EQ(SendWith(b, "hello"), LateSend::kUnavailable);
  EXPECT_EQ(api_.Messages().size(), before);  // no request: WeChat said no for the account
  // A reload tries the account again, for the instances that hear of it too.
  a.SettingsReloaded();
  EXPECT_FALSE(a.state().OffAt(LateReplyState::Clock::now()));
  EXPECT_EQ(share.Load("wx0123456789abcdef"), std::nullopt);
}

TEST(LateReplyStateTest, TheQuotaComesBackAtMidnightInChina) {
  using namespace std::chrono;
  const sys_seconds afternoon = sys_days(2026y / 12 / 13) + 15h + 59min + 59s;  // 23:59:59 there
  EXPECT_EQ(NextChinaMidnight(afternoon), sys_days(2026y / 12 / 13) + 16h);
  EXPECT_EQ(NextChinaMidnight(sys_days(2026y / 12 / 13) + 16h), sys_days(2026y / 12 / 14) + 16h);
  LateReplyState state;
  EXPECT_TRUE(state.TurnOff(45009, LateReplySort::kQuota, afternoon));
  EXPECT_FALSE(state.TurnOff(45009, LateReplySort::kQuota, afternoon));  // said once
  EXPECT_TRUE(state.OffAt(afternoon));
  EXPECT_FALSE(state.OffAt(sys_days(2026y / 12 / 13) + 16h));
}

TEST_F(LateRepliesTest, ManyWaitingForTheTokenMakeOneFetch) {
  api_.SetTokenDelay(std::chrono::milliseconds(200));
  std::vector<std::thread> senders;
  for (int i = 0; i < 8; ++i) senders.emplace_back([this] { Send("hello"); });
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(api_.TokenFetches(), 1);
  EXPECT_EQ(api_.Messages().size(), 8u);
}

TEST_F(LateRepliesTest, TheTypingIndicatorGoesWithTheSameToken) {
  InboundMessage message;
  message.fromUserName = "oFollower1";
  CallBudget budget(CallBudget::Clock::now() + std::chrono::seconds(5));
  EXPECT_TRUE(late_.ShowTyping(message, budget));
  EXPECT_TRUE(Send("answer"));
  EXPECT_EQ(api_.Typings(),
            (std::vector<std::string>{"{\"command\":\"Typing\",\"touser\":\"oFollower1\"}"}));
  EXPECT_EQ(api_.TokenFetches(), 1);
  settings_ = Settings("app_id=wx0123456789abcdef\r\n");  // no AppSecret: no late replies
  EXPECT_FALSE(late_.ShowTyping(message, budget));
  EXPECT_EQ(api_.Typings().size(), 1u);
}

TEST_F(LateRepliesTest, ATokenAboutToExpireIsRenewed) {
  api_.SetTokenLifetime(std::chrono::seconds(200));  // less than the five minutes kept in hand
  Send("one");
  Send("two");
  EXPECT_EQ(api_.TokenFetches(), 2);
}

TEST_F(LateRepliesTest, NothingIsSentWithoutTheKeysOrWithLateRepliesOff) {
  for (const char* wechat :
       {"app_id=wx0123456789abcdef\r\n", "app_secret=0123456789abcdef0123456789abcdef\r\n",
        "app_id=wx0123456789abcdef\r\napp_secret=0123456789abcdef0123456789abcdef\r\n"
        "late_replies=0\r\n"}) {
    settings_ = Settings(wechat);
    EXPECT_FALSE(LateReplies::Enabled(settings_)) << wechat;
    EXPECT_FALSE(Send("hello")) << wechat;
  }
  EXPECT_TRUE(api_.Messages().empty());
  EXPECT_EQ(api_.TokenFetches(), 0);
}

TEST_F(LateRepliesTest, TheProgramWiresThemFromItsSettings) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qf-late-" + std::to_string(getpid()) + ".ini"))
          .string();
  std::ofstream(path, std::ios::binary)
      << "[setting]\r\nToken=t\r\n[services]\r\nwechat_api=" << api_.Base()
      << "\r\n[wechat]\r\napp_id=wx0123456789abcdef\r\n"
         "app_secret=0123456789abcdef0123456789abcdef\r\n";
  EndpointProgram program(path);
  EndpointHooks hooks = program.Hooks(nullptr);
  EXPECT_TRUE(hooks.settingsForRequest()->late.on);
  ASSERT_TRUE(hooks.sendLate);
  InboundMessage message;
  message.fromUserName = "oFollower1";
  Answer answer;
  answer.content = "late";
  CallBudget budget(CallBudget::Clock::now() + std::chrono::seconds(30));
  hooks.sendLate(message, answer, budget);
  ASSERT_EQ(api_.Messages().size(), 1u);
  EXPECT_NE(api_.Messages()[0].body.find("\"content\":\"late\""), std::string::npos);

  std::ofstream(path, std::ios::binary | std::ios::app) << "late_replies=0\r\n";
  program.Reload();
  EXPECT_FALSE(program.Hooks(nullptr).settingsForRequest()->late.on);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qf
