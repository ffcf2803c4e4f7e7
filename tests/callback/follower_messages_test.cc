// What followers send besides a text, as WeChat sends it, through the request path in plain and
// safe mode: voice with what was said, pictures, locations, links, files, WeChat's stand-ins for
// stickers, menu buttons, keywords and an unsubscribe. Whether a follower gets the hint at most
// once in a while is the journey's (tests/delivery/journey_test.cc).
#include <gtest/gtest.h>

#include <vector>

#include "callback/request_path.h"
#include "support/gbk.h"
#include "support/safe_post.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;
using testing::MessageXml;

constexpr std::string_view kAppId = "wx0123456789abcdef";

// Every call, as the services would see it.
class RecordingActions : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text& title, CallBudget&) override {
    calls.push_back("site:" + ToUtf8(title));
    return Text("LIST");
  }
  std::optional<Text> SearchCatalogue(const Text& title, CallBudget&) override {
    calls.push_back("catalogue:" + ToUtf8(title));
    return Text();
  }
  Text LookUpCoupon(const Text& text, CallBudget&) override {
    calls.push_back("coupon:" + ToUtf8(text));
    return Text();
  }
  std::vector<std::string> calls;
};

std::string Typed(std::string_view content) {
  return MessageXml("text",
                    "<Content><![CDATA[" + std::string(content) + "]]></Content><MsgId>1</MsgId>");
}

std::string Voice(std::string_view recognitionElement) {
  return MessageXml("voice", "<MediaId><![CDATA[m1]]></MediaId><Format><![CDATA[amr]]></Format>" +
                                 std::string(recognitionElement) + "<MsgId>2</MsgId>");
}

std::string Said(std::string_view recognition) {
  return Voice("<Recognition><![CDATA[" + std::string(recognition) + "]]></Recognition>");
}

std::string Event(std::string_view event, std::string_view key = "") {
  std::string fields = "<Event><![CDATA[" + std::string(event) + "]]></Event>";
  if (!key.empty()) fields += "<EventKey><![CDATA[" + std::string(key) + "]]></EventKey>";
  return MessageXml("event", fields);
}

class FollowerMessagesTest : public ::testing::TestWithParam<bool> {
 protected:
  FollowerMessagesTest() {
    settings.admission.token = "token";
    settings.admission.aesKey = Bytes(32, '\x5a');
    settings.admission.appId = Text(kAppId);
    settings.dispatch.searchWord = "";  // every other text is searched: nothing else hides one
    settings.dispatch.keywordChars = 40;
    settings.dispatch.operators = {"oU1"};
    settings.dispatch.otherReply = Gbk("只看得懂文字");
    settings.dispatch.keywords = {{Gbk("帮助"), Gbk("发送电影名称\n即可")}};
    settings.dispatch.menu = {{"V1001_TODAY", Gbk("今日推荐")}};
  }

  bool Safe() const { return GetParam(); }

  std::string Posted(std::string_view xml) const {
    return Safe() ? testing::SafePostXml(xml, settings.admission.aesKey, kAppId)
                  : testing::PostXml(xml);
  }

  Decision Decided(std::string_view xml) {
    return DecideRequest(Posted(xml), "1.2.3.4:5", settings, {.now = std::time(nullptr)});
  }

  // The reply's document (UTF-8, opened when sealed), or "" for the empty reply.
  std::string ReplyTo(std::string_view xml, Kind* kind = nullptr) {
    const HandledRequest handled =
        HandleRequest(Posted(xml), "1.2.3.4:5", settings, actions, nullptr, std::time(nullptr));
    if (kind != nullptr) *kind = handled.kind;
    const size_t body = handled.response.find("\r\n\r\n") + 4;
    const std::string document = handled.response.substr(body);
    if (!Safe() || document.empty()) return document;
    const size_t from = document.find("<Encrypt><![CDATA[") + 18;
    const std::string encrypt = document.substr(from, document.find("]]>", from) - from);
    const std::optional<DecryptedMessage> opened =
        DecryptMessage(settings.admission.aesKey, encrypt);
    return opened ? std::string(opened->message) : "<cannot open>";
  }

  // The text reply's content (UTF-8), or "<none>".
  std::string ContentTo(std::string_view xml, Kind* kind = nullptr) {
    const std::string reply = ReplyTo(xml, kind);
    if (reply.empty()) return "<none>";
    const std::string_view content = CdataField(reply, "Content");
    return content.empty() ? "<no content>" : std::string(content);
  }

  EndpointSettings settings;
  RecordingActions actions;
};

INSTANTIATE_TEST_SUITE_P(PlainAndSafe, FollowerMessagesTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Safe" : "Plain"; });

// What was said is answered as the same words typed, byte for byte, and searched without the
// recogniser's punctuation; a command said aloud is not obeyed.
TEST_P(FollowerMessagesTest, VoiceIsAnsweredAsWhatWasSaid) {
  const std::string typed = ReplyTo(Typed("变形金刚"));
  ASSERT_FALSE(typed.empty());
  struct Case {
    std::string said, reply, searched;
  };
  const Case cases[] = {
      {"变形金刚。", typed, "site:变形金刚"},
      {"变形金刚！？", typed, "site:变形金刚"},
      {" 变形金刚. ", typed, "site:变形金刚"},
      {"变形金刚，", typed, "site:变形金刚"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    actions.calls.clear();
    Kind kind = Kind::kRequest;
    EXPECT_EQ(ReplyTo(Said(c.said), &kind), c.reply);
    EXPECT_EQ(kind, Kind::kVoice);
    EXPECT_EQ(actions.calls, std::vector<std::string>{c.searched});
  }
  EXPECT_EQ(ContentTo(Said("帮助。")), "发送电影名称\n即可");
  EXPECT_NE(ReplyTo(Said("测试")).find("<MsgType><![CDATA[news]]>"), std::string::npos);

  // The operator's "#状态" typed is a command (Safe mode trusts the body); said, it is a title.
  const Decision typedCommand = Decided(Typed("#状态"));
  const Decision saidCommand = Decided(Said("#状态"));
  if (Safe()) {
    ASSERT_TRUE(typedCommand.call);
    EXPECT_TRUE(std::holds_alternative<CommandCall>(typedCommand.call->what));
  }
  ASSERT_TRUE(saidCommand.call);
  EXPECT_TRUE(std::holds_alternative<MovieSearchCall>(saidCommand.call->what));
}

// Whatever the endpoint cannot read gets the hint (once in a while: the journey's), and nothing
// of it is searched.
TEST_P(FollowerMessagesTest, WhatCannotBeReadGetsTheHintAndIsNeverSearched) {
  struct Case {
    const char* name;
    std::string xml;
    Kind kind;
  };
  const Case cases[] = {
      {"image",
       MessageXml("image",
                  "<PicUrl><![CDATA[http://mmbiz.qpic.cn/a.jpg]]></PicUrl>"
                  "<MediaId><![CDATA[m2]]></MediaId><MsgId>3</MsgId>"),
       Kind::kOtherMessage},
      {"location",
       MessageXml("location",
                  "<Location_X>23.134521</Location_X><Location_Y>113.358803</Location_Y>"
                  "<Scale>20</Scale><Label><![CDATA[位置信息]]></Label><MsgId>4</MsgId>"),
       Kind::kOtherMessage},
      {"link",
       MessageXml("link",
                  "<Title><![CDATA[变形金刚]]></Title><Description><![CDATA[影评]]>"
                  "</Description><Url><![CDATA[http://a.example/1]]></Url><MsgId>5</MsgId>"),
       Kind::kOtherMessage},
      {"video",
       MessageXml("video",
                  "<MediaId><![CDATA[m3]]></MediaId><ThumbMediaId><![CDATA[t3]]>"
                  "</ThumbMediaId><MsgId>6</MsgId>"),
       Kind::kOtherMessage},
      {"shortvideo",
       MessageXml("shortvideo",
                  "<MediaId><![CDATA[m4]]></MediaId><ThumbMediaId><![CDATA[t4]]>"
                  "</ThumbMediaId><MsgId>7</MsgId>"),
       Kind::kOtherMessage},
      {"file",
       MessageXml("file",
                  "<Title><![CDATA[a.pdf]]></Title><Description><![CDATA[]]></Description>"
                  "<FileKey><![CDATA[k]]></FileKey><FileMd5><![CDATA[0cc1]]></FileMd5>"
                  "<FileTotalLen>9</FileTotalLen><MsgId>8</MsgId>"),
       Kind::kOtherMessage},
      {"voice, nothing recognised", Voice(""), Kind::kVoice},
      {"voice, an empty recognition", Said(""), Kind::kVoice},
      {"voice, punctuation alone", Said("。"), Kind::kVoice},
      {"sticker", Typed("【收到不支持的消息类型，暂无法显示】"), Kind::kOtherMessage},
      {"sticker, spaced", Typed(" 【收到不支持的消息类型，暂无法显示】 "), Kind::kOtherMessage},
      {"unsupported", Typed("[收到不支持的消息类型,暂时无法显示]"), Kind::kOtherMessage},
      {"unsupported, spaced", Typed("[收到不支持的消息类型, 暂时无法显示]"), Kind::kOtherMessage},
      {"unsupported, English", Typed("[Unsupported Message]"), Kind::kOtherMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decision decision = Decided(c.xml);
    ASSERT_TRUE(decision.call);
    EXPECT_TRUE(std::holds_alternative<HintCall>(decision.call->what));
    Kind kind = Kind::kRequest;
    EXPECT_EQ(ContentTo(c.xml, &kind), "只看得懂文字");
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_TRUE(actions.calls.empty());

  // Near a stand-in is a text: searched.
  EXPECT_EQ(ContentTo(Typed("[收到不支持的消息类型]")).find("关于您要观看的"), 0u);

  // Without a hint, the empty reply, never a search.
  settings.dispatch.otherReply.clear();
  actions.calls.clear();
  for (const Case& c : cases) EXPECT_EQ(ReplyTo(c.xml), "") << c.name;
  EXPECT_TRUE(actions.calls.empty());
}

// The operator's keywords and menu buttons are answered without a service; anything else of the
// menu, and an unsubscribe, get the empty reply.
TEST_P(FollowerMessagesTest, KeywordsAndMenuButtonsGetTheOperatorsTexts) {
  struct Case {
    const char* name;
    std::string xml;
    std::string content;
  };
  const Case cases[] = {
      {"keyword", Typed("帮助"), "发送电影名称\n即可"},
      {"keyword, blanks at its ends", Typed("  帮助　"), "发送电影名称\n即可"},
      {"listed button", Event("CLICK", "V1001_TODAY"), "今日推荐"},
      {"unlisted button", Event("CLICK", "V1001_OTHER"), "<none>"},
      {"link button", Event("VIEW", "http://a.example/"), "<none>"},
      {"unsubscribe", Event("unsubscribe"), "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ContentTo(c.xml), c.content);
  }
  EXPECT_TRUE(actions.calls.empty());

  // A keyword is the whole text: in a longer one it is a title like any other.
  EXPECT_EQ(ContentTo(Typed("帮助我")).find("关于您要观看的【帮助我】"), 0u);
  EXPECT_EQ(actions.calls, std::vector<std::string>{"site:帮助我"});

  const Decision left = Decided(Event("unsubscribe"));
  ASSERT_TRUE(left.call);
  EXPECT_TRUE(std::holds_alternative<FollowerLeftCall>(left.call->what));
}

}  // namespace
}  // namespace qf
