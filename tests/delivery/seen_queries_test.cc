// The record of signed queries: a query seen on the wire carries no other request, through the
// door as the endpoint runs it, and the record forgets what the clock check refuses anyway.
#include "delivery/seen_queries.h"

#include <gtest/gtest.h>

#include "callback/request_path.h"
#include "support/gbk.h"
#include "support/raw_client.h"

namespace qf {
namespace {

using testing::WeChatSignature;

constexpr std::time_t kNow = 1'800'000'000;
const std::string kTimestamp = std::to_string(kNow);
const std::string kNonce = "1847562390";

std::string Xml(std::string_view type, std::string_view content, std::string_view follower) {
  return "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[" +
         std::string(follower) + "]]></FromUserName><CreateTime>1</CreateTime><MsgType><![CDATA[" +
         std::string(type) + "]]></MsgType><Content><![CDATA[" + std::string(content) +
         "]]></Content></xml>";
}

std::string Post(const std::string& timestamp, const std::string& nonce, std::string_view xml) {
  return "POST /wx?signature=" + WeChatSignature({"token", timestamp, nonce}) +
         "&timestamp=" + timestamp + "&nonce=" + nonce + "&openid=o HTTP/1.1\r\nHost: h\r\n\r\n" +
         std::string(xml);
}

std::string Verification(const std::string& timestamp, const std::string& nonce,
                         std::string_view echo) {
  return "GET /wx?signature=" + WeChatSignature({"token", timestamp, nonce}) +
         "&echostr=" + std::string(echo) + "&timestamp=" + timestamp + "&nonce=" + nonce +
         " HTTP/1.1\r\nHost: h\r\n\r\n";
}

class SeenQueriesTest : public ::testing::Test {
 protected:
  SeenQueriesTest() {
    settings_.admission.token = "token";
    settings_.dispatch.operators = {"oOperator"};
  }

  Decision Decide(const std::string& request, std::time_t now = kNow) {
    return DecideRequest(request, "1.2.3.4:5", settings_, {.queries = &queries_, .now = now});
  }
  static std::optional<Outcome> RefusedFor(const Decision& decision) {
    if (decision.answer && decision.answer->reply.empty() && !decision.call) {
      return decision.answer->outcome;
    }
    return std::nullopt;
  }

  EndpointSettings settings_{.admission = {.maxClockSkew = std::chrono::seconds(300)}};
  SeenQueries queries_;
};

// One query WeChat signed, seen on the wire (plain mode travels in clear), and what a stranger
// makes of it: its timestamp moved into its nonce (the signature still verifies), or the query
// as it was with another body. Neither is obeyed, searched or echoed.
TEST_F(SeenQueriesTest, AQuerySeenOnTheWireCarriesNoOtherRequest) {
  const std::string seen = Post(kTimestamp, kNonce, Xml("text", "Matrix", "oFollower"));
  const Decision genuine = Decide(seen);
  ASSERT_TRUE(genuine.call);
  EXPECT_TRUE(std::holds_alternative<MovieSearchCall>(genuine.call->what));

  const std::string pause = Xml("text", "#暂停", "oOperator");
  const struct {
    const char* name;
    std::string request;
    Outcome refused;
  } cases[] = {
      {"the operator's command, its timestamp moved into its nonce",
       Post("", kTimestamp + kNonce, pause), Outcome::kMalformedQuery},
      {"a search, so", Post("", kTimestamp + kNonce, Xml("text", "Other", "oAnyone")),
       Outcome::kMalformedQuery},
      {"a verification, so", Verification("", kTimestamp + kNonce, "ECHO"),
       Outcome::kMalformedQuery},
      {"the operator's command under the query as seen", Post(kTimestamp, kNonce, pause),
       Outcome::kReplayedQuery},
      {"another search under it", Post(kTimestamp, kNonce, Xml("text", "Other", "oFollower")),
       Outcome::kReplayedQuery},
      {"a verification under it", Verification(kTimestamp, kNonce, "ECHO"),
       Outcome::kReplayedQuery},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The signature verifies in every case: only the form and the record refuse them.
    EXPECT_EQ(RefusedFor(Decide(c.request)), c.refused);
    EXPECT_EQ(RefusedFor(Decide(c.request)), c.refused);  // and again, the same
  }
  // WeChat delivering the same request again: admitted (the record of deliveries joins it).
  const Decision again = Decide(seen);
  ASSERT_TRUE(again.call);
  EXPECT_TRUE(std::holds_alternative<MovieSearchCall>(again.call->what));
  // A query of its own for each delivery, as WeChat signs them: the command is obeyed.
  const Decision command = Decide(Post(kTimestamp, "5", pause));
  ASSERT_TRUE(command.call);
  EXPECT_TRUE(std::holds_alternative<CommandCall>(command.call->what));
  // A verification echoes once its query is its own, and again when it comes again whole.
  const std::string verification = Verification(kTimestamp, "6", "ECHO");
  for (int i = 0; i < 2; ++i) {
    const Decision echoed = Decide(verification);
    ASSERT_TRUE(echoed.answer);
    EXPECT_EQ(echoed.answer->reply, "ECHO");
  }
}

// What the signature does not verify is never recorded, so a stranger cannot fill the record or
// take a query before WeChat's own delivery of it.
TEST_F(SeenQueriesTest, OnlyQueriesWhoseSignatureVerifiedAreRecorded) {
  std::string forged = Post(kTimestamp, kNonce, Xml("text", "#暂停", "oOperator"));
  forged[forged.find("signature=") + 10] ^= 1;
  EXPECT_EQ(RefusedFor(Decide(forged)), Outcome::kSignatureMismatch);
  EXPECT_EQ(queries_.size(), 0u);
  const Decision genuine = Decide(Post(kTimestamp, kNonce, Xml("text", "Matrix", "oFollower")));
  ASSERT_TRUE(genuine.call);
  EXPECT_EQ(queries_.size(), 1u);
  // POSTs left unchecked, for trying by hand: nothing to record.
  settings_.admission.checkSignature = false;
  ASSERT_TRUE(Decide(Post(kTimestamp, kNonce, Xml("text", "Other", "oFollower"))).call);
  EXPECT_EQ(queries_.size(), 1u);
}

// A query is kept while its timestamp can still pass the clock (twice the skew: ahead, then
// behind), then forgotten; with the clock unchecked, a while all the same.
TEST_F(SeenQueriesTest, AQueryIsKeptWhileTheClockWouldStillAdmitIt) {
  const std::string first = Post(kTimestamp, kNonce, "<xml>a</xml>");
  const std::string other = Post(kTimestamp, kNonce, "<xml>b</xml>");
  const struct {
    std::chrono::seconds skew;
    std::chrono::seconds keptFor;
  } cases[] = {{std::chrono::seconds(300), std::chrono::seconds(600)},
               {std::chrono::seconds(30), std::chrono::seconds(60)},
               {std::chrono::seconds(0), SeenQueries::kUnchecked}};
  std::time_t now = kNow;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.skew.count());
    EXPECT_TRUE(queries_.Admit(first, c.skew, now));
    EXPECT_FALSE(queries_.Admit(other, c.skew, now + c.keptFor.count() - 1));
    EXPECT_TRUE(queries_.Admit(first, c.skew, now + c.keptFor.count() - 1));
    now += c.keptFor.count();
    EXPECT_TRUE(queries_.Admit(other, c.skew, now));  // forgotten: taken as new
    EXPECT_EQ(queries_.size(), 1u);
    now += c.keptFor.count();
  }
  // Headers are the proxy's, not WeChat's: the same request line and body with others is the
  // same request.
  std::string viaProxy = other;
  viaProxy.insert(viaProxy.find("\r\n") + 2, "X-Real-IP: 101.226.62.77\r\n");
  EXPECT_TRUE(queries_.Admit(viaProxy, std::chrono::seconds(300), now - 1));
}

}  // namespace
}  // namespace qf
