// What followers send besides a title, through the running program: stickers and pictures get
// one hint and no search, voice is searched as what was said, and the operator's keywords and
// menu buttons are answered without a service or the follower's limit, and change on a reload.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include "callback/message_envelope.h"
#include "fakes/movie_service_fakes.h"
#include "support/gbk.h"
#include "support/quillfern_process.h"
#include "support/raw_client.h"
#include "support/service_sections.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::BodyOf;
using testing::Gbk;
using testing::MessageXml;
using testing::PostXml;

constexpr std::string_view kHint = "暂时只能看懂文字，请直接发送电影名称";

class FollowerMessagesProcess : public testing::QuillfernProcessTest {
 protected:
  // Starts with the follower limit at 2 a minute and the operator's `replies` (UTF-8 sections).
  void StartWith(std::string_view replies) {
    services_ = fakes_.Services();
    WriteSettings("token", Gbk("欢迎"), "",
                  testing::ServiceSections(&services_, nullptr) +
                      "[limits]\r\nfollower_per_minute=2\r\n" + Gbk(replies));
    port_ = Start({"--admin", "127.0.0.1:0"});
    ASSERT_GT(port_, 0);
    admin_ = AdminPort();
    ASSERT_GT(admin_, 0);
  }

  std::string Send(std::string_view type, std::string_view fields, std::string_view from) {
    const std::string id = "<MsgId>" + std::to_string(++msgId_) + "</MsgId>";
    return BodyOf(Ask(port_, PostXml(MessageXml(type, std::string(fields) + id, from))));
  }
  // The reply's content (UTF-8), or "<none>" for the empty reply.
  static std::string ContentOf(const std::string& body) {
    const std::string_view content = CdataField(body, "Content");
    return body.empty() ? "<none>" : std::string(content);
  }
  std::string Typed(std::string_view from, std::string_view text) {
    return Send("text", "<Content><![CDATA[" + std::string(text) + "]]></Content>", from);
  }
  std::string Said(std::string_view from, std::string_view recognition) {
    return Send("voice",
                "<MediaId><![CDATA[m]]></MediaId><Format><![CDATA[amr]]></Format>"
                "<Recognition><![CDATA[" +
                    std::string(recognition) + "]]></Recognition>",
                from);
  }
  std::string Clicked(std::string_view from, std::string_view key) {
    // An event has no MsgId: its time tells WeChat's deliveries of it apart.
    const std::string xml =
        "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[" +
        std::string(from) + "]]></FromUserName><CreateTime>" +
        std::to_string(1700000000 + ++msgId_) +
        "</CreateTime><MsgType><![CDATA[event]]></MsgType><Event><![CDATA[CLICK]]></Event>"
        "<EventKey><![CDATA[" +
        std::string(key) + "]]></EventKey></xml>";
    return BodyOf(Ask(port_, PostXml(xml)));
  }
  nlohmann::json Status() {
    return nlohmann::json::parse(
        BodyOf(Ask(admin_, "GET /status?format=json HTTP/1.1\r\nHost: h\r\n\r\n")));
  }

  testing::MovieServiceFakes fakes_;
  MovieServices services_;
  int port_ = 0;
  int admin_ = 0;
  int msgId_ = 0;
};

TEST_F(FollowerMessagesProcess, StickersAndPicturesGetOneHintAndAreNeverSearched) {
  StartWith("");
  EXPECT_EQ(ContentOf(Typed("oU1", "【收到不支持的消息类型，暂无法显示】")), kHint);
  EXPECT_EQ(ContentOf(Typed("oU1", "[Unsupported Message]")), "<none>");  // once in a while
  int hints = 0;
  for (int i = 0; i < 100; ++i) {
    const std::string body = Send(
        "image", "<PicUrl><![CDATA[http://mmbiz.example/" + std::to_string(i) + ".jpg]]></PicUrl>",
        "oU2");
    if (!body.empty()) ++hints;
  }
  EXPECT_EQ(hints, 1);
  EXPECT_TRUE(fakes_.site.Requests().empty());
  EXPECT_TRUE(fakes_.catalogue.Requests().empty());

  // Nor counted: the follower still has both searches of the minute.
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}});
  EXPECT_NE(ContentOf(Typed("oU1", "星际")), "<none>");
  EXPECT_NE(ContentOf(Typed("oU1", "星际")), "<none>");
  const nlohmann::json status = Status();
  ASSERT_EQ(status["titles"].size(), 1u) << status.dump();  // the sticker is no title
  EXPECT_EQ(status["titles"][0]["title"], "星际");
}

TEST_F(FollowerMessagesProcess, AVoiceMessageIsAnsweredAsTheWordsTyped) {
  fakes_.ServeSitePage("%E5%8F%98%E5%BD%A2%E9%87%91%E5%88%9A", {{"x1", "变形金刚"}});
  StartWith("");
  const std::string said = Said("oU1", "变形金刚。");
  ASSERT_NE(ContentOf(said), "<none>");
  EXPECT_EQ(said, Typed("oU1", "变形金刚"));
  ASSERT_EQ(fakes_.site.Requests().size(), 1u);
  const std::string asked = fakes_.site.Requests()[0];
  EXPECT_NE(asked.find("%E5%8F%98%E5%BD%A2%E9%87%91%E5%88%9A"), std::string::npos) << asked;
  EXPECT_EQ(asked.find("%E3%80%82"), std::string::npos) << asked;  // no "。"
  EXPECT_TRUE(LogReaches(" voice ", 1, std::chrono::seconds(2))) << ErrorLog();
}

TEST_F(FollowerMessagesProcess, KeywordsAndMenuButtonsAreAnsweredAndReadAgainOnAReload) {
  StartWith("[keywords]\r\n帮助=发送片名\\n即可\r\n[menu]\r\nV1=今日推荐\r\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ContentOf(Typed("oU3", " 帮助 ")), "发送片名\n即可");
  EXPECT_EQ(ContentOf(Clicked("oU3", "V1")), "今日推荐");
  EXPECT_EQ(ContentOf(Clicked("oU3", "V2")), "<none>");
  EXPECT_TRUE(fakes_.site.Requests().empty());
  // Not counted by the limit of 2: both searches of the minute are left.
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}});
  EXPECT_NE(ContentOf(Typed("oU3", "星际")), "<none>");
  EXPECT_NE(ContentOf(Typed("oU3", "星际")), "<none>");
  EXPECT_EQ(Status()["settings"]["keywords"], 1);
  EXPECT_EQ(Status()["settings"]["menu_keys"], 1);

  WriteSettings("token", Gbk("欢迎"), "",
                testing::ServiceSections(&services_, nullptr) +
                    Gbk("[keywords]\r\n客服=请留言\r\n[menu]\r\nV2=明日预告\r\n"));
  kill(pid_, SIGHUP);
  std::string answer;
  for (int i = 0; i < 100 && answer != "请留言"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answer = ContentOf(Typed("oU4", "客服"));
  }
  EXPECT_EQ(answer, "请留言");
  EXPECT_EQ(ContentOf(Clicked("oU4", "V2")), "明日预告");
  EXPECT_EQ(ContentOf(Clicked("oU4", "V1")), "<none>");
}

}  // namespace
}  // namespace qf
