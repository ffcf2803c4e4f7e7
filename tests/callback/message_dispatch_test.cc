/*
 * Drives HandleRequest end to end with signed POSTs built from code page 936 documents.
 * FakeActions answers searches and coupon lookups from maps and records each call in order, and
 * RecordingEvents keeps each message content the observer is given. ContentOf checks that every
 * response opens with the empty-response head for the fixed clock, then pulls the reply's Content
 * back out in code page 936, so each test states the follower's visible answer and which services
 * were asked.
 */
#include "callback/request_path.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "callback/message_envelope.h"
#include "support/gbk.h"
#include "support/raw_client.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;

// A fixed clock makes each response's head equal BuildEmptyResponse(kNow), which ContentOf relies
// on to strip it.
constexpr std::time_t kNow = 1733036105;

// Lookups use map operator[], so an unknown title yields an empty Text rather than no value, and
// each call is prefixed with its service name.
class FakeActions : public MessageActions {
 public:
  std::map<Text, Text> site, catalogue;
  Text coupon;
  std::vector<Text> calls;

  std::optional<Text> SearchSite(const Text& title, CallBudget&) override {
    calls.push_back("site:" + title);
    return site[title];
  }
  std::optional<Text> SearchCatalogue(const Text& title, CallBudget&) override {
    calls.push_back("catalogue:" + title);
    return catalogue[title];
  }
  Text LookUpCoupon(const Text& text, CallBudget&) override {
    calls.push_back("coupon:" + text);
    return coupon;
  }
};

class RecordingEvents : public EndpointObserver {
 public:
  void OnRawRequest(std::string_view) override {}
  void OnMessage(const Text& content) override { messages.push_back(content); }
  std::vector<Text> messages;
};

class DispatchTest : public ::testing::Test {
 protected:
  // A POST carrying a message of `type` with `content` (code page 936), as WeChat sends it.
  static Text Post(std::string_view type, std::string_view content, std::string_view event = "") {
    // Content and Event are added only when non-empty, so Post("text", "") carries no Content
    // element; Content-Length counts the UTF-8 bytes sent.
    Text xml =
        "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
        "</FromUserName><CreateTime>123</CreateTime><MsgType><![CDATA[" +
        Text(type) + "]]></MsgType>";
    if (!content.empty()) xml += "<Content><![CDATA[" + Text(content) + "]]></Content>";
    if (!event.empty()) xml += "<Event><![CDATA[" + Text(event) + "]]></Event>";
    xml += "</xml>";
    const Text body = ToUtf8(xml);
    return "POST /wx?" + testing::SignedQuery() +
           " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  HandledRequest Handle(std::string_view request) {
    return HandleRequest(request, "1.2.3.4:5", settings, actions, &events, kNow);
  }

  // The reply's content as code page 936, or "<none>" for the head alone.
  Text ContentOf(const HandledRequest& handled) {
    // Every response, replied or not, must start with this exact head; the rest is converted from
    // UTF-8 back to code page 936.
    const Text head = BuildEmptyResponse(kNow);
    EXPECT_EQ(handled.response.substr(0, head.size()), head);
    const Text body = FromUtf8(handled.response.substr(head.size()));
    if (body.empty()) return "<none>";
    return TextBetween(body, "<Content><![CDATA[", "]]></Content>");
  }

  // If `b` is missing, `end` is npos and substr clamps, so the rest of `s` is returned.
  static Text TextBetween(std::string_view s, std::string_view a, std::string_view b) {
    const size_t start = s.find(a);
    if (start == std::string_view::npos) return "<no content>";
    const size_t end = s.find(b, start + a.size());
    return Text(s.substr(start + a.size(), end - start - a.size()));
  }

  // The search word is given in its stored form, the same form the observer sees at the
  // SearchWordCases check.
  EndpointSettings settings{.admission = {.token = "token"},
                            .dispatch = {.welcomeText = Gbk("欢迎关注"),
                                         .searchWord = "&#25628",
                                         .newsPictureUrl = "http://h/upload/logo.png",
                                         .keywordChars = 40}};
  FakeActions actions;
  RecordingEvents events;
};

TEST_F(DispatchTest, SubscribeGetsTheWelcomeText) {
  EXPECT_EQ(ContentOf(Handle(Post("event", "", "subscribe"))), Gbk("欢迎关注"));
  settings.dispatch.welcomeText.clear();
  // No welcome text means the head alone; unsubscribe gets nothing, but the observer still records
  // the event name as the content.
  EXPECT_EQ(ContentOf(Handle(Post("event", "", "subscribe"))), "<none>");
  EXPECT_EQ(ContentOf(Handle(Post("event", "", "unsubscribe"))), "<none>");
  EXPECT_EQ(events.messages.back(), "unsubscribe");
}

TEST_F(DispatchTest, TestWordGetsTheNewsCard) {
  const HandledRequest handled = Handle(Post("text", Gbk("测试")));
  // The test word gets the news card, with its fixed description and the configured picture URL.
  EXPECT_EQ(handled.outcome, Outcome::kNews);
  EXPECT_NE(handled.response.find(ToUtf8(Gbk("不要调皮哦！"))), Text::npos);
  EXPECT_NE(handled.response.find("http://h/upload/logo.png"), Text::npos);
}

TEST_F(DispatchTest, ShareCodeGoesToTheCouponLookup) {
  const Text message = Gbk("复制￥AbCdEfGhIjK￥打开");
  actions.coupon = Gbk("券后价 9.9");
  // A text framed by share-code markers goes whole to the coupon lookup; an empty lookup result
  // gives no reply at all.
  EXPECT_EQ(ContentOf(Handle(Post("text", message))), Gbk("券后价 9.9"));
  EXPECT_EQ(actions.calls, std::vector<Text>{"coupon:" + message});
  actions.coupon.clear();  // nothing found: no empty text reply
  EXPECT_EQ(ContentOf(Handle(Post("text", message))), "<none>");
}

TEST_F(DispatchTest, TheEuroSignStandsAlone) {
  // "€" is one byte (0x80) in code page 936: the marker after it must still be found.
  actions.catalogue[Gbk("价格100€")] = "LIST";
  EXPECT_NE(ContentOf(Handle(Post("text", Gbk("价格100€")))), "<none>");
  EXPECT_EQ(actions.calls.back(), "catalogue:" + Gbk("价格100€"));
  actions.catalogue[Gbk("€电影")] = "LIST";
  EXPECT_NE(ContentOf(Handle(Post("text", Gbk("€电影")))), "<none>");

  // "€" is one of the share-code markers.
  actions.coupon = "COUPON";
  const Text framed = Gbk("复制€AbCdEfGhIjK€打开");
  // Framing the code with "€" instead of "￥" also routes the whole text to the coupon lookup.
  EXPECT_EQ(ContentOf(Handle(Post("text", framed))), "COUPON");
  EXPECT_EQ(actions.calls.back(), "coupon:" + framed);
}

TEST_F(DispatchTest, ControlCharactersNeverReachTheReply) {
  // A follower's text with a character XML 1.0 forbids, echoed in the search reply's heading.
  const HandledRequest handled = Handle(Post("text", Gbk("搜[ \x1d"
                                                         "c]")));
  // The 0x1d byte is dropped from the reply but kept in the title handed to the catalogue.
  EXPECT_EQ(handled.response.find('\x1d'), Text::npos);
  EXPECT_EQ(ContentOf(handled), Gbk("关于您要观看的【[ c]】为您找到了以下记录，请点击查看：\r\n"));
  EXPECT_EQ(actions.calls.back(), "catalogue:" + Gbk("[ \x1d"
                                                     "c]"));  // searched as it came
}

TEST_F(DispatchTest, SearchWordCases) {
  const Text opening = Gbk("关于您要观看的【");
  const Text middle = Gbk("】为您找到了以下记录，请点击查看：\r\n");
  actions.site[Gbk("变形金刚")] = "LIST";
  // The site's result follows the fixed heading that echoes the title with the search word
  // removed.
  EXPECT_EQ(ContentOf(Handle(Post("text", Gbk("搜变形金刚")))),
            opening + Gbk("变形金刚") + middle + "LIST");
  EXPECT_EQ(events.messages.back(), Gbk("&#25628变形金刚"));

  // Every occurrence is removed; nothing found still gets the reply.
  EXPECT_EQ(ContentOf(Handle(Post("text", Gbk("搜搜狐")))), opening + Gbk("狐") + middle);
  // The site has nothing for this title, so the catalogue is the last service asked.
  EXPECT_EQ(actions.calls.back(), "catalogue:" + Gbk("狐"));

  // Not at the start: the word is still removed.
  EXPECT_EQ(ContentOf(Handle(Post("text", Gbk("狐搜")))), opening + Gbk("狐") + middle);

  // Nothing but the search word: nothing to search for.
  actions.calls.clear();
  // Removing the search word leaves an empty title, so no service is called and only the head goes
  // back.
  EXPECT_EQ(ContentOf(Handle(Post("text", Gbk("搜")))), "<none>");
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(DispatchTest, PlainTextIsAnsweredOnlyWhenFound) {
  actions.catalogue["Matrix"] = "FROM CATALOGUE";
  // Without the search word a found text is answered; one not found gets the head alone.
  EXPECT_EQ(ContentOf(Handle(Post("text", "Matrix"))),
            Gbk("关于您要观看的【Matrix】为您找到了以下记录，请点击查看：\r\n") + "FROM CATALOGUE");
  EXPECT_EQ(ContentOf(Handle(Post("text", "Nothing"))), "<none>");
  // With an empty search word every text is a search request, answered even when nothing is found.
  settings.dispatch.searchWord.clear();
  EXPECT_EQ(ContentOf(Handle(Post("text", "Nothing"))),
            Gbk("关于您要观看的【Nothing】为您找到了以下记录，请点击查看：\r\n"));
}

TEST_F(DispatchTest, RequestsWithoutAMessageGetTheHeadAlone) {
  // An empty request, a GET, a non-XML body, an image and a text without Content all yield the
  // head alone and call no service.
  const Text cases[] = {
      "",
      "GET / HTTP/1.1\r\nHost: h\r\n\r\n",
      "POST / HTTP/1.1\r\n\r\nnot xml",
      Post("image", ""),
      Post("text", ""),
  };
  for (const Text& request : cases) {
    EXPECT_EQ(ContentOf(Handle(request)), "<none>") << request;
  }
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(DispatchTest, EchostrCountsOnlyInTheRequestLine) {
  actions.site["echostr"] = "LIST";
  settings.dispatch.searchWord.clear();
  const HandledRequest message = Handle(Post("text", "echostr"));
  // "echostr" in the body is just a text to search; only in the request line does it make a
  // verification.
  EXPECT_EQ(message.kind, Kind::kText);
  const HandledRequest verification =
      Handle("GET /?signature=x&echostr=E&timestamp=1&nonce=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(verification.kind, Kind::kVerification);
  // Signature "x" does not match, so nothing is echoed.
  EXPECT_EQ(verification.response, BuildEmptyResponse(kNow));  // mismatch: no echo
}

}  // namespace
}  // namespace qf
