// SIGHUP (systemctl reload) through the real program in each state it can be in: late replies on,
// off after WeChat refused them for the account (48001), off until midnight for a spent quota
// (45009), with Redis reachable and not, and with the operator's change being saved. After each
// reload a verification and a subscribe are answered within a second.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "fakes/wechat_api_fake.h"
#include "redis/redis_address.h"
#include "redis/redis_link.h"
#include "support/gbk.h"
#include "support/quillfern_process.h"
#include "support/raw_client.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Client;
using testing::From;
using testing::Gbk;
using testing::Post;

constexpr std::string_view kAppId = "wx0123456789abcdef";

class ReloadProcess : public testing::QuillfernProcessTest {
 protected:
  void SetUp() override {
    QuillfernProcessTest::SetUp();
    ASSERT_TRUE(redis_.Start());
    WriteSettings("token", Gbk("欢迎关注"), "",
                  "[services]\r\nwechat_api=" + api_.Base() + "\r\n[wechat]\r\napp_id=" +
                      std::string(kAppId) + "\r\napp_secret=0123456789abcdef0123456789abcdef\r\n" +
                      "[admin]\r\nopenids=oOp\r\n[cluster]\r\nredis=" + redis_.Address() +
                      "\r\nkey_prefix=test:\r\n");
    port_ = Start({"--admin", "127.0.0.1:0"});
    ASSERT_GT(port_, 0) << ErrorLog();
    adminPort_ = AdminPort();
    ASSERT_GT(adminPort_, 0) << ErrorLog();
  }

  // Why late replies are off, as the status page says ("" while they are on).
  std::string LateRepliesWhyNot() {
    const std::string body =
        BodyOf(Ask(adminPort_, "GET /status?format=json HTTP/1.1\r\nHost: h\r\n\r\n"));
    const size_t at = body.find("\"why_not\":\"");
    return at == std::string::npos ? "" : body.substr(at, body.find('"', at + 11) - at);
  }

  // Stores what another instance stores when WeChat refuses late replies for the account
  // ("ERRCODE SORT UNTIL_MS"), and waits (10 s at most) until the program has heard of it.
  void HearFromAnotherInstance(long errcode, std::string_view sort,
                               std::chrono::system_clock::time_point until) {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(until.time_since_epoch()).count();
    RedisConnection redis;
    ASSERT_TRUE(redis.Open(*ParseRedisAddress(redis_.Address())));
    const std::string key = "test:late_replies_off:" + std::string(kAppId);
    const std::string state =
        std::to_string(errcode) + " " + std::string(sort) + " " + std::to_string(ms);
    ASSERT_TRUE(redis.Command({"SET", key, state, "PX", "600000"}));
    const std::string said = "(errcode " + std::to_string(errcode) + ")";
    for (int i = 0; i < 200 && LateRepliesWhyNot().find(said) == std::string::npos; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(LateRepliesWhyNot().find(said), std::string::npos) << ErrorLog();
  }

  // Sends SIGHUP; the reload is said, and a verification and a subscribe are each answered
  // within a second.
  void ExpectAnsweredAfterHangup() {
    const size_t reloads = LinesWith("settings reloaded");
    kill(pid_, SIGHUP);
    EXPECT_TRUE(LogReaches("settings reloaded", reloads + 1, 2s)) << ErrorLog();
    const std::string timestamp = testing::Timestamp();
    const std::string signature = testing::WeChatSignature({"1234", timestamp, "token"});
    Client verification(port_);
    verification.Send("GET /wx?signature=" + signature + "&echostr=ECHO42&timestamp=" + timestamp +
                      "&nonce=1234 HTTP/1.1\r\nHost: h\r\n\r\n");
    EXPECT_EQ(BodyOf(verification.ReadToClose(1s)), "ECHO42");
    Client subscribe(port_);
    subscribe.Send(Post("event", "", "subscribe"));
    EXPECT_NE(BodyOf(subscribe.ReadToClose(1s)).find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
  }

  testing::RedisServer redis_;
  testing::WeChatApiFake api_;
  int port_ = 0;
  int adminPort_ = 0;
};

TEST_F(ReloadProcess, EveryStateOfLateRepliesAndRedisStillAnswersAfterTheHangup) {
  {
    SCOPED_TRACE("late replies on, Redis reachable");
    ExpectAnsweredAfterHangup();
  }
  const auto now = std::chrono::system_clock::now();
  {
    SCOPED_TRACE("off until midnight: the day's quota is spent");
    HearFromAnotherInstance(45009, "quota", now + 10h);
    ExpectAnsweredAfterHangup();
  }
  {
    SCOPED_TRACE("off after 48001, Redis reachable");
    HearFromAnotherInstance(48001, "account", now + 20h);
    ExpectAnsweredAfterHangup();
    // The reload tries late replies again: the refusal is gone from Redis too.
    RedisConnection redis;
    ASSERT_TRUE(redis.Open(*ParseRedisAddress(redis_.Address())));
    const auto kept = redis.Command({"EXISTS", "test:late_replies_off:" + std::string(kAppId)});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->integer, 0);
  }
  {
    SCOPED_TRACE("off after 48001, Redis out of reach");
    HearFromAnotherInstance(48001, "account", now + 20h);
    redis_.Stop();
    ExpectAnsweredAfterHangup();
    ExpectAnsweredAfterHangup();
  }
}

TEST_F(ReloadProcess, AHangupWhileTheOperatorsChangeIsSavedAnswersBoth) {
  HearFromAnotherInstance(48001, "account", std::chrono::system_clock::now() + 1h);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Client command(port_);
    command.Send(
        From(Post("text", Gbk("#欢迎 欢迎关注"), "", "token", std::to_string(100 + i)), "oOp"));
    ExpectAnsweredAfterHangup();
    EXPECT_NE(BodyOf(command.ReadToClose(2s)).find("欢迎语已设为"), std::string::npos);
  }
}

// Redis with a password kept in a file of its own: a wrong one is said once, shown by the health
// check and the status page, and mended by a reload after the file is; the password is never
// shown.
class RedisPasswordProcess : public testing::QuillfernProcessTest {
 protected:
  static constexpr std::string_view kRight = "Pw-n3w-7c1";
  static constexpr std::string_view kWrong = "Pw-0ld-9f3";

  void SetUp() override {
    QuillfernProcessTest::SetUp();
    ASSERT_TRUE(redis_.Start({"--requirepass", std::string(kRight)}));
    passwordFile_ = (dir_ / "redis-password").string();
    std::ofstream(passwordFile_) << kWrong << "\n";
    WriteSettings("token", Gbk("欢迎关注"), "",
                  "[cluster]\r\nredis=redis://127.0.0.1:" + std::to_string(redis_.port()) +
                      "\r\nredis_password_file=" + passwordFile_ + "\r\nkey_prefix=test:\r\n");
    port_ = Start({"--admin", "127.0.0.1:0"});
    ASSERT_GT(port_, 0) << ErrorLog();
    adminPort_ = AdminPort();
    ASSERT_GT(adminPort_, 0) << ErrorLog();
  }

  std::string Admin(std::string_view path) {
    return BodyOf(Ask(adminPort_, "GET " + std::string(path) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  // A message (the test word: no outside request) goes through the shared record, and is
  // answered whatever Redis says.
  bool Answered(int msgId) {
    Client text(port_);
    text.Send(Post("text", Gbk("测试"), "", "token", std::to_string(msgId)));
    return text.ReadToClose(5s).find("<MsgType><![CDATA[news]]>") != std::string::npos;
  }
  // Whether the status page says `state` of Redis now.
  bool RedisStateIs(std::string_view state) {
    const std::string said = "\"state\":\"" + std::string(state) + "\"";
    return Admin("/status?format=json").find(said) != std::string::npos;
  }
  // Waits (5 s at most) until the status page says `state` of Redis.
  bool RedisStateBecomes(std::string_view state) {
    for (int i = 0; i < 100 && !RedisStateIs(state); ++i) std::this_thread::sleep_for(50ms);
    return RedisStateIs(state);
  }

  testing::RedisServer redis_;
  std::string passwordFile_;
  int port_ = 0;
  int adminPort_ = 0;
};

TEST_F(RedisPasswordProcess, AWrongPasswordIsSaidOnceShownAndMendedByAReload) {
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(Answered(200 + i)) << ErrorLog();
  ASSERT_TRUE(RedisStateBecomes("refused the password")) << Admin("/status?format=json");
  EXPECT_EQ(LinesWith("refused the password"), 1u) << ErrorLog();
  EXPECT_EQ(Admin("/healthz"), "ok\nredis refused the password: this instance goes on alone\n");

  std::ofstream(passwordFile_, std::ios::trunc) << kRight << "\n";
  const size_t reloads = LinesWith("settings reloaded");
  kill(pid_, SIGHUP);
  ASSERT_TRUE(LogReaches("settings reloaded", reloads + 1, 2s)) << ErrorLog();
  // Redis is asked again with the file's new password (the next use after the pause).
  for (int i = 0; i < 40 && !RedisStateIs("shared"); ++i) EXPECT_TRUE(Answered(300 + i));
  EXPECT_TRUE(RedisStateBecomes("shared")) << ErrorLog();
  EXPECT_EQ(Admin("/healthz"), "ok");

  const std::string shown =
      ErrorLog() + Admin("/status?format=json") + Admin("/status") + Admin("/metrics");
  for (const std::string_view password : {kRight, kWrong}) {
    EXPECT_EQ(shown.find(password), std::string::npos) << password;
  }
}

}  // namespace
}  // namespace qf
