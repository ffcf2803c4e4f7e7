// The request path's open and seal stages: WeChat's signature on every message, and safe and
// compatible mode, from request bytes to response bytes.
#include <gtest/gtest.h>

#include "callback/request_path.h"
#include "callback/safe_mode.h"
#include "support/gbk.h"
#include "support/raw_client.h"
#include "support/safe_post.h"
#include "testdata/safe_mode_vectors.h"
#include "text/code_page.h"

namespace qf {
namespace {

namespace v = testing::vectors;
using testing::BodyOf;
using testing::Gbk;
using testing::WeChatSignature;

class CountingActions : public MessageActions {
 public:
  // The comma operator counts the call, then returns the value; "LIST" gives a search a non-empty
  // reply.
  std::optional<Text> SearchSite(const Text&, CallBudget&) override { return ++calls, "LIST"; }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return ++calls, Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { return ++calls, Text(); }
  int calls = 0;
};

// Counts what reaches the observer, to show a refused request reaches none of it.
class CountingEvents : public EndpointObserver {
 public:
  void OnRawRequest(std::string_view) override { ++seen; }
  void OnMessage(const Text&) override { ++seen; }
  int seen = 0;
};

constexpr std::string_view kTimestamp = "1700000000";
// Handle passes now as 1700000100, 100 s after kTimestamp, inside any skew these tests set.
constexpr std::string_view kNonce = "1234";

// A subscribe from a follower, as the XML WeChat sends.
std::string SubscribeXml() {
  return "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
         "</FromUserName><CreateTime>123</CreateTime><MsgType><![CDATA[event]]></MsgType>"
         "<Event><![CDATA[subscribe]]></Event></xml>";
}

// Content-Length is the body's byte count, so the body is read in full.
std::string Request(std::string_view query, std::string_view body) {
  return "POST /wx?" + std::string(query) +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// Cut between two markers; "" without them.
std::string Between(std::string_view s, std::string_view open, std::string_view close) {
  // close is searched only after open's end. Between("<a>x</a>", "<a>", "</a>") finds a = 0, b = 4
  // and returns "x".
  const size_t a = s.find(open);
  if (a == std::string_view::npos) return "";
  const size_t b = s.find(close, a + open.size());
  return b == std::string_view::npos ? ""
                                     : std::string(s.substr(a + open.size(), b - a - open.size()));
}

class SignedRequestTest : public ::testing::Test {
 protected:
  // Token, AES key and AppID all come from vector set one, so deliveries built by SafeDelivery
  // open with these settings.
  SignedRequestTest() {
    settings.admission.token = Text(v::kToken1);
    settings.dispatch.welcomeText = Gbk("欢迎关注");
    settings.admission.aesKey = DecodeEncodingAesKey(v::kKey1).value();
    settings.admission.appId = Text(v::kAppId1);
  }

  // A safe-mode delivery of `xml` from `appId`, signed for `token`; `compatible` adds the plain
  // fields beside Encrypt.
  std::string SafeDelivery(const std::string& xml, std::string_view appId = v::kAppId1,
                           std::string_view token = v::kToken1, bool compatible = false) {
    // The random bytes are fixed, but the nonce and timestamp of the reply are not, so replies
    // still differ from run to run.
    const Text encrypt = EncryptMessage(settings.admission.aesKey, xml, appId, v::kRandom2);
    std::string body = "<xml><ToUserName><![CDATA[gh_1]]></ToUserName>";
    // Compatible mode drops the closing "</xml>" (6 characters) so the plain fields sit beside
    // Encrypt in one element.
    if (compatible) body = xml.substr(0, xml.size() - 6);
    body += "<Encrypt><![CDATA[" + encrypt + "]]></Encrypt></xml>";
    const std::string t(kTimestamp), n(kNonce);
    // signature covers Token, timestamp and nonce only; msg_signature adds Encrypt, so only the
    // latter vouches for the body.
    const std::string query = "signature=" + WeChatSignature({std::string(token), t, n}) +
                              "&timestamp=" + t + "&nonce=" + n +
                              "&openid=oU1&encrypt_type=aes&msg_signature=" +
                              WeChatSignature({std::string(token), t, n, encrypt});
    return Request(query, body);
  }

  HandledRequest Handle(const std::string& request) {
    // Events go to the counting observer; the clock is fixed 100 s after kTimestamp.
    return HandleRequest(request, "1.2.3.4:5", settings, actions, &events, 1700000100);
  }

  EndpointSettings settings;
  CountingActions actions;
  CountingEvents events;
};

TEST_F(SignedRequestTest, WhatWeChatDidNotSignGetsTheEmptyReplyAndNothingElse) {
  const std::string xml =
      "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
      "</FromUserName><CreateTime>1</CreateTime><MsgType><![CDATA[text]]></MsgType>"
      "<Content><![CDATA[Matrix]]></Content></xml>";
  const std::string t(kTimestamp), n(kNonce);
  const std::string good = "signature=" + WeChatSignature({Text(v::kToken1), t, n});
  struct Case {
    const char* name;
    std::string request;
  };
  // Rows: no query, a last hex digit changed to 0, another Token, a timestamp the signature did
  // not cover, and a good signature with a tampered msg_signature.
  const Case cases[] = {
      {"no query at all", "POST /wx HTTP/1.1\r\nContent-Length: 0\r\n\r\n" + xml},
      {"a wrong signature",
       Request(good.substr(0, good.size() - 1) + "0&timestamp=" + t + "&nonce=" + n, xml)},
      {"signed with another token",
       Request("signature=" + WeChatSignature({"other", t, n}) + "&timestamp=" + t + "&nonce=" + n,
               xml)},
      {"another timestamp", Request(good + "&timestamp=1700000001&nonce=" + n, xml)},
      {"signed, but a wrong msg_signature",
       [&] {
         std::string r = SafeDelivery(SubscribeXml());
         // Flipping the low bit of the first hex character turns it into a different character, so
         // msg_signature no longer matches while signature stays good.
         r[r.find("msg_signature=") + 14] ^= 1;
         return r;
       }()},
  };
  for (const Case& c : cases) {
    const HandledRequest handled = Handle(c.request);
    EXPECT_EQ(BodyOf(handled.response), "") << c.name;
    // Without a timestamp and a nonce there is not even a query to check.
    const std::string_view why = c.name == cases[0].name ? "malformed query" : "signature mismatch";
    EXPECT_NE(NameOf(handled.outcome).find(why), std::string_view::npos) << c.name;
  }
  // None of the five reached the actions or the observer.
  EXPECT_EQ(actions.calls, 0);
  EXPECT_EQ(events.seen, 0);

  // Signed, the same message is searched for; unchecked, even unsigned it is.
  EXPECT_NE(BodyOf(Handle(Request(good + "&timestamp=" + t + "&nonce=" + n, xml)).response), "");
  settings.admission.checkSignature = false;
  EXPECT_NE(BodyOf(Handle(cases[0].request).response), "");
  // Two searches: the signed plain request and the unsigned one taken with checking off.
  EXPECT_EQ(actions.calls, 2);
}

TEST_F(SignedRequestTest, ASafeModeSubscribeGetsASealedWelcome) {
  const HandledRequest handled = Handle(SafeDelivery(SubscribeXml()));
  const std::string body = BodyOf(handled.response);
  const std::string encrypt = Between(body, "<Encrypt><![CDATA[", "]]></Encrypt>");
  const std::string timestamp = Between(body, "<TimeStamp>", "</TimeStamp>");
  const std::string nonce = Between(body, "<Nonce><![CDATA[", "]]></Nonce>");
  // The reply's signature is rebuilt from the Token and the reply's own timestamp, nonce and
  // Encrypt.
  EXPECT_EQ(Between(body, "<MsgSignature><![CDATA[", "]]></MsgSignature>"),
            WeChatSignature({Text(v::kToken1), timestamp, nonce, encrypt}));
  // The reply's timestamp is the now given to HandleRequest, not the request's.
  EXPECT_EQ(timestamp, "1700000100");
  EXPECT_FALSE(nonce.empty());
  const std::optional<DecryptedMessage> reply = DecryptMessage(settings.admission.aesKey, encrypt);
  ASSERT_TRUE(reply) << body;
  EXPECT_EQ(reply->appId, v::kAppId1);
  EXPECT_NE(reply->message.find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
  // The reply goes to the sender: the request's FromUserName becomes its ToUserName.
  EXPECT_NE(reply->message.find("<ToUserName><![CDATA[oU1]]></ToUserName>"), std::string::npos);

  // Fresh random bytes and nonce each time.
  EXPECT_NE(BodyOf(Handle(SafeDelivery(SubscribeXml())).response), body);
  // The empty reply stays an empty body.
  settings.dispatch.welcomeText.clear();
  // An empty welcome stays an empty body rather than being sealed into an Encrypt.
  EXPECT_EQ(BodyOf(Handle(SafeDelivery(SubscribeXml())).response), "");
}

TEST_F(SignedRequestTest, SafeModeDeliveriesThatDoNotOpen) {
  struct Case {
    const char* name;
    std::string request;
    std::string_view why;
  };
  const Case cases[] = {
      {"another account's AppID", SafeDelivery(SubscribeXml(), v::kAppId3),
       "another account's AppID"},
      {"no Encrypt",
       [&] {
         std::string r = SafeDelivery(SubscribeXml());
         const size_t at = r.find("<Encrypt>");
         // Cuts from Encrypt on and closes the element; the query still carries msg_signature over
         // the removed Encrypt.
         return r.substr(0, at) + "</xml>";
       }(),
       "no Encrypt in a safe-mode delivery"},
  };
  for (const Case& c : cases) {
    const HandledRequest handled = Handle(c.request);
    EXPECT_EQ(BodyOf(handled.response), "") << c.name;
    EXPECT_EQ(NameOf(handled.outcome), c.why) << c.name;
  }
  // Without an AppID of our own, any account's opens.
  settings.admission.appId.clear();
  // With our AppID cleared, the AppID check is skipped.
  EXPECT_NE(BodyOf(Handle(SafeDelivery(SubscribeXml(), v::kAppId3)).response), "");
}

TEST_F(SignedRequestTest, WithoutAKeyCompatibleModeIsAnsweredInPlainAndSafeModeNot) {
  settings.admission.aesKey.clear();
  // Safe mode needs the key to open the body, so without one only kNoAesKey and an empty body come
  // back.
  const HandledRequest safe = Handle(SafeDelivery(SubscribeXml()));
  EXPECT_EQ(BodyOf(safe.response), "");
  EXPECT_EQ(safe.outcome, Outcome::kNoAesKey);

  // In compatible mode the plain fields beside Encrypt can be read without the key, and the reply
  // goes out unsealed.
  const std::string compatible =
      BodyOf(Handle(SafeDelivery(SubscribeXml(), v::kAppId1, v::kToken1, true)).response);
  EXPECT_NE(compatible.find(ToUtf8(Gbk("欢迎关注"))), std::string::npos) << compatible;
  EXPECT_EQ(compatible.find("<Encrypt>"), std::string::npos);
}

TEST_F(SignedRequestTest, WithAKeyCompatibleModeIsOpenedAndSealed) {
  // With a key, the compatible delivery is opened and its reply sealed under that same key.
  const std::string body =
      BodyOf(Handle(SafeDelivery(SubscribeXml(), v::kAppId1, v::kToken1, true)).response);
  const std::optional<DecryptedMessage> reply = DecryptMessage(
      settings.admission.aesKey, Between(body, "<Encrypt><![CDATA[", "]]></Encrypt>"));
  ASSERT_TRUE(reply) << body;
  EXPECT_NE(reply->message.find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
}

TEST_F(SignedRequestTest, AnOperatorsCommandIsObeyedOnlyWhenItsDeliveryCanBeTrusted) {
  const std::string xml =
      "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
      "</FromUserName><CreateTime>1</CreateTime><MsgType><![CDATA[text]]></MsgType>"
      "<Content><![CDATA[#暂停]]></Content></xml>";
  const std::string t(kTimestamp), n(kNonce);
  const std::string plain = Request(
      "signature=" + WeChatSignature({Text(v::kToken1), t, n}) + "&timestamp=" + t + "&nonce=" + n,
      xml);
  settings.dispatch.operators = {"oU1"};
  struct Case {
    const char* what;
    std::string request;
    std::chrono::seconds clockSkew;
    bool checkSignature;
    bool obeyed;
  };
  // The plain signature covers Token, timestamp and nonce but not the body. A plain command is
  // obeyed only when signature and clock are both checked; a safe-mode body is covered by
  // msg_signature, so no clock check is needed.
  const Case cases[] = {
      {"safe mode: the body is signed", SafeDelivery(xml), std::chrono::seconds(0), true, true},
      {"plain, the timestamp checked", plain, std::chrono::seconds(300), true, true},
      {"plain, the timestamp unchecked", plain, std::chrono::seconds(0), true, false},
      {"plain, nothing checked", plain, std::chrono::seconds(300), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.admission.maxClockSkew = c.clockSkew;
    settings.admission.checkSignature = c.checkSignature;
    // Now is 100 s after kTimestamp, inside the 300 s skew.
    const Decision decision = DecideRequest(c.request, "1.2.3.4:5", settings, {.now = 1700000100});
    ASSERT_TRUE(decision.call);
    // The same text is either a command or, not obeyed, a movie search.
    EXPECT_EQ(std::holds_alternative<CommandCall>(decision.call->what), c.obeyed);
    // Not obeyed, it is an ordinary text: searched.
    EXPECT_EQ(std::holds_alternative<MovieSearchCall>(decision.call->what), !c.obeyed);
  }
}

// While the Token and the EncodingAESKey change, what is signed and sealed with the previous ones
// is answered until previous_token_until, its reply sealed with the key that opened it, and said
// to be so; after it, and with keys that were never the account's, nothing is.
TEST_F(SignedRequestTest, ThePreviousTokenAndKeyAreAcceptedUntilTheirTime) {
  // oldKey is 32 bytes of 0x11; newKey is the key the account holds now.
  const Bytes oldKey(32, '\x11');
  const Bytes newKey = settings.admission.aesKey;
  settings.admission.token = "newtoken";
  settings.admission.previousToken = "oldtoken";
  settings.admission.previousAesKey = oldKey;
  const std::time_t now = 1700000100;
  const std::string t(kTimestamp);
  const auto verification = [&](std::string_view token) {
    return "GET /wx?signature=" + WeChatSignature({std::string(token), t, "n1"}) +
           "&echostr=E42&timestamp=" + t + "&nonce=n1 HTTP/1.1\r\n\r\n";
  };
  const auto safe = [&](const Bytes& key, std::string_view token) {
    return testing::SafePostXml(SubscribeXml(), key, v::kAppId1, token, t);
  };
  const auto plain = [&](std::string_view token) {
    return Request("signature=" + WeChatSignature({std::string(token), t, "n1"}) +
                       "&timestamp=" + t + "&nonce=n1",
                   SubscribeXml());
  };
  struct Case {
    const char* what;
    std::string request;
    std::time_t until;
    bool answered, previous;
    Bytes sealedWith;  // empty: a plain reply, or none
  };
  // Old credentials pass at now + 60 but not at now, for verification and safe rows, nor at now -
  // 1 for plain ones, so they hold only while now is before previousUntil.
  const Case cases[] = {
      {"verification, new Token", verification("newtoken"), now + 60, true, false, {}},
      {"verification, old Token", verification("oldtoken"), now + 60, true, true, {}},
      {"verification, old Token lapsed", verification("oldtoken"), now, false, false, {}},
      {"verification, never the Token", verification("other"), now + 60, false, false, {}},
      {"plain, new Token", plain("newtoken"), now + 60, true, false, {}},
      {"plain, old Token", plain("oldtoken"), now + 60, true, true, {}},
      {"plain, old Token lapsed", plain("oldtoken"), now - 1, false, false, {}},
      {"safe, new keys", safe(newKey, "newtoken"), now + 60, true, false, newKey},
      {"safe, old keys", safe(oldKey, "oldtoken"), now + 60, true, true, oldKey},
      {"safe, old keys lapsed", safe(oldKey, "oldtoken"), now, false, false, {}},
      {"safe, old key, never the Token", safe(oldKey, "other"), now + 60, false, false, {}},
      // The Token and the key are saved apart in WeChat's settings: each old one on its own.
      {"safe, old key with the new Token", safe(oldKey, "newtoken"), now + 60, true, true, oldKey},
      {"safe, new key with the old Token", safe(newKey, "oldtoken"), now + 60, true, true, newKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    settings.admission.previousUntil = c.until;
    const Decision decision = DecideRequest(c.request, "1.2.3.4:5", settings, {.now = now});
    // previousKeys flags a delivery accepted with either previous credential.
    EXPECT_EQ(decision.previousKeys, c.previous);
    const HandledRequest handled =
        HandleRequest(c.request, "1.2.3.4:5", settings, actions, nullptr, now);
    const std::string body = BodyOf(handled.response);
    EXPECT_EQ(!body.empty(), c.answered) << body;
    // Rows without sealedWith are verifications, plain replies or refusals, with nothing to open.
    if (c.sealedWith.empty()) continue;
    const std::string encrypt = Between(body, "<Encrypt><![CDATA[", "]]></Encrypt>");
    const std::optional<DecryptedMessage> reply = DecryptMessage(c.sealedWith, encrypt);
    ASSERT_TRUE(reply) << body;
    EXPECT_NE(reply->message.find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
    // The reply opens only under the key that opened the request.
    EXPECT_FALSE(DecryptMessage(c.sealedWith == newKey ? oldKey : newKey, encrypt));
    const std::string timestamp = Between(body, "<TimeStamp>", "</TimeStamp>");
    const std::string nonce = Between(body, "<Nonce><![CDATA[", "]]></Nonce>");
    // Sealed and signed with the keys it was opened with.
    const std::string signature = Between(body, "<MsgSignature><![CDATA[", "]]></MsgSignature>");
    EXPECT_TRUE(signature == WeChatSignature({"oldtoken", timestamp, nonce, encrypt}) ||
                signature == WeChatSignature({"newtoken", timestamp, nonce, encrypt}));
    // The reply is signed with the old Token exactly in rows named "old Token" or "old keys"; "old
    // key with the new Token" is signed with the new one.
    EXPECT_EQ(signature == WeChatSignature({"oldtoken", timestamp, nonce, encrypt}),
              std::string(c.what).find("old Token") != std::string::npos ||
                  std::string(c.what).find("old keys") != std::string::npos);
  }
}

}  // namespace
}  // namespace qf
