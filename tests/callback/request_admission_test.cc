// Who may be answered at all: address sets as WeChat publishes them, the client behind a trusted
// proxy, and the admission checks (no Token, unlisted address, stale timestamp) at their edges.
#include "callback/request_admission.h"

#include <gtest/gtest.h>

#include "callback/address_ranges.h"
#include "callback/request_path.h"

namespace qf {
namespace {

TEST(AddressRangesTest, MatchesExactAddressesRangesAndMappedIpv6) {
  // The last entry carries spaces on both sides, so Parse must trim each entry before reading it.
  const AddressRanges list =
      AddressRanges::Parse({"101.226.62.77", "101.226.103.0/25", "58.251.80.0/24", " 10.0.0.0/8 "});
  const struct {
    const char* address;
    bool listed;
  } cases[] = {
      {"101.226.62.77", true},         // exact
      {"101.226.62.78", false},        // exact means exact
      {"101.226.103.0", true},         // /25: the first
      {"101.226.103.127", true},       // /25: the last
      {"101.226.103.128", false},      // /25: just past it
      {"58.251.80.255", true},         // /24
      {"58.251.81.0", false},          //
      {"10.200.3.4", true},            // /8, written with spaces around it
      {"101.226.62.77:40123", true},   // a peer as the server names it, with its port
      {"::ffff:101.226.103.5", true},  // IPv4-mapped IPv6 counts as IPv4
      {"::FFFF:58.251.80.1", true},    //
      {"2001:db8::1", false},          // other IPv6: in no list
      {"", false},                     //
      {"not an address", false},       //
      {"101.226.62.77.1", false},      //
  };
  for (const auto& c : cases) EXPECT_EQ(list.Contains(c.address), c.listed) << c.address;
  // Describe gives the entries back in input order, trimmed, with an exact address written without
  // a prefix.
  EXPECT_EQ(list.Describe(), (std::vector<std::string>{"101.226.62.77", "101.226.103.0/25",
                                                       "58.251.80.0/24", "10.0.0.0/8"}));
}

TEST(AddressRangesTest, EntriesThatAreNoAddressAreLeftOutAndSaid) {
  std::vector<std::string> rejected;
  // Each rejected entry fails in its own way: a prefix over 32, only three octets, an IPv6 range,
  // and a prefix that is not a number. Both /32 and /0 are kept, and a /32 is described as its
  // bare address.
  const AddressRanges list = AddressRanges::Parse(
      {"1.2.3.4/33", "1.2.3", "2001:db8::/32", "1.2.3.4/x", "5.6.7.8/32", "0.0.0.0/0"}, &rejected);
  EXPECT_EQ(list.Describe(), (std::vector<std::string>{"5.6.7.8", "0.0.0.0/0"}));
  EXPECT_EQ(rejected,
            (std::vector<std::string>{"1.2.3.4/33", "1.2.3", "2001:db8::/32", "1.2.3.4/x"}));
  // ParseList splits on commas, trims each piece and drops the empty piece after a trailing comma,
  // so the second call yields two ranges.
  EXPECT_TRUE(AddressRanges::ParseList("").empty());
  EXPECT_EQ(AddressRanges::ParseList(" 127.0.0.1 , 10.1.0.0/16,").size(), 2u);
}

TEST(AddressRangesTest, OnlyATrustedProxySaysWhoTheClientIs) {
  const AddressRanges proxies = AddressRanges::ParseList("127.0.0.1");
  // Builds a POST with the given header lines; the blank line that follows them separates the
  // headers from the "<xml/>" body.
  const auto request = [](std::string headers) {
    return "POST /wx?x=1 HTTP/1.1\r\nHost: h\r\n" + headers + "\r\n<xml/>";
  };
  const struct {
    const char* name;
    std::string request;
    std::string peer;
    std::string client;
  } cases[] = {
      {"X-Real-IP first", request("X-Forwarded-For: 9.9.9.9\r\nx-real-ip: 101.226.62.77\r\n"),
       "127.0.0.1:5000", "101.226.62.77"},
      {"else the last X-Forwarded-For entry",
       request("X-Forwarded-For: 6.6.6.6, 101.226.103.9\r\n"), "127.0.0.1:5000", "101.226.103.9"},
      {"no header: the proxy itself", request(""), "127.0.0.1:5000", "127.0.0.1:5000"},
      {"anyone else's headers are not believed", request("X-Real-IP: 101.226.62.77\r\n"),
       "6.6.6.6:5000", "6.6.6.6:5000"},
      {"a header in the body is no header", "POST / HTTP/1.1\r\n\r\nX-Real-IP: 1.1.1.1\r\n",
       "127.0.0.1:5000", "127.0.0.1:5000"},
  };
  // X-Real-IP wins over X-Forwarded-For, and the lowercase name shows header names match in any
  // case. Without it, the last comma-separated X-Forwarded-For entry is used. With neither header,
  // or from an untrusted peer, the peer string comes back unchanged, port included.
  for (const auto& c : cases) {
    EXPECT_EQ(ClientAddressOf(c.request, c.peer, proxies), c.client) << c.name;
  }
  EXPECT_EQ(ClientAddressOf(request("X-Real-IP: 1.1.1.1\r\n"), "127.0.0.1:5000", {}),
            "127.0.0.1:5000");  // no proxies named: no header believed
}

class RequestAdmissionTest : public ::testing::Test {
 protected:
  // A fixed clock handed to AdmitRequest, so the timestamp edges below fall on exact seconds
  // rather than on the wall clock.
  static constexpr std::time_t kNow = 1'800'000'000;

  static std::string Post(std::time_t timestamp) {
    return "POST /wx?signature=s&timestamp=" + std::to_string(timestamp) +
           "&nonce=1 HTTP/1.1\r\n\r\n<xml/>";
  }
  // The request is routed first because AdmitRequest takes the route alongside the raw text; the
  // default client carries a port, as a server would name a peer.
  Admission Admit(const std::string& request, std::string_view client = "101.226.62.77:1") {
    return AdmitRequest(request, RouteRequest(request), client, settings_, kNow);
  }

  // A Token is set so the no-Token refusal stays out of the way; the 300 s skew is the window the
  // edge cases probe.
  EndpointSettings settings_{
      .admission = {.token = "token", .maxClockSkew = std::chrono::seconds(300)}};
};

TEST_F(RequestAdmissionTest, TimestampsWithinTheSkewPassAtItsEdges) {
  // kAdmitted is an empty optional, meaning nothing was refused.
  const std::optional<Outcome> kAdmitted, kStale = Outcome::kStaleTimestamp;
  const struct {
    const char* name;
    std::string request;
    std::optional<Outcome> refused;
  } cases[] = {
      {"now", Post(kNow), kAdmitted},
      {"300 s old", Post(kNow - 300), kAdmitted},
      {"301 s old", Post(kNow - 301), kStale},
      {"300 s ahead", Post(kNow + 300), kAdmitted},
      {"301 s ahead", Post(kNow + 301), kStale},
      {"three days old", Post(kNow - 3 * 86400), kStale},
      {"a verification too",
       "GET /wx?signature=s&echostr=e&timestamp=" + std::to_string(kNow - 301) +
           "&nonce=1 HTTP/1.1\r\n\r\n",
       kStale},
  };
  // Both edges are inclusive: 300 s either way passes, 301 s is stale. A GET verification is held
  // to the same window.
  for (const auto& c : cases) EXPECT_EQ(Admit(c.request).refused, c.refused) << c.name;
  settings_.admission.maxClockSkew = std::chrono::seconds(0);  // off
  EXPECT_FALSE(Admit(Post(kNow - 3 * 86400)).refused);
  settings_.admission.maxClockSkew = std::chrono::seconds(300);
  settings_.admission.checkSignature =
      false;  // POSTs unchecked, for trying by hand; verification is not
  EXPECT_FALSE(Admit(Post(kNow - 3 * 86400)).refused);
  // With signature checking off, this GET with echostr is still refused.
  EXPECT_TRUE(Admit("GET /?echostr=e&timestamp=1&nonce=1 HTTP/1.1\r\n\r\n").refused);
}

// The signature covers timestamp and nonce joined, so a seen query whose timestamp is moved into
// its nonce still verifies: only its form tells. WeChat always sends both, the timestamp in
// digits; whenever signatures are checked, anything else is refused, the clock check or not.
TEST_F(RequestAdmissionTest, AQueryWithoutATimestampAndANonceIsRefused) {
  const std::string now = std::to_string(kNow);
  const auto post = [](const std::string& query) {
    return "POST /wx?signature=s" + query + "&openid=o HTTP/1.1\r\n\r\n<xml/>";
  };
  const auto verification = [](const std::string& query) {
    return "GET /wx?signature=s&echostr=e" + query + " HTTP/1.1\r\n\r\n";
  };
  const struct {
    const char* name;
    std::string query;
    bool refused;
  } cases[] = {
      {"as WeChat sends it", "&timestamp=" + now + "&nonce=1847562390", false},
      {"an empty timestamp, the old one moved into the nonce",
       "&timestamp=&nonce=" + now + "1847562390", true},
      {"no timestamp", "&nonce=" + now + "1847562390", true},
      {"a timestamp not all digits", "&timestamp=" + now + "x&nonce=1", true},
      {"a signed timestamp", "&timestamp=+" + now + "&nonce=1", true},
      {"an empty nonce, the nonce moved into the timestamp",
       "&timestamp=" + now + "1&nonce=", true},
      {"no nonce", "&timestamp=" + now, true},
  };
  // Every case runs with the clock check on and off, showing the form of the query is checked
  // independently of the clock.
  for (const bool clockChecked : {true, false}) {
    settings_.admission.maxClockSkew = std::chrono::seconds(clockChecked ? 300 : 0);
    for (const auto& c : cases) {
      // A refused row must name kMalformedQuery exactly, not just any refusal.
      const std::optional<Outcome> expected =
          c.refused ? std::optional(Outcome::kMalformedQuery) : std::nullopt;
      EXPECT_EQ(Admit(post(c.query)).refused, expected) << c.name << ", clock " << clockChecked;
      EXPECT_EQ(Admit(verification(c.query)).refused, expected) << c.name;
    }
  }
  // POSTs left unchecked, for trying by hand: their query is not read at all. A verification
  // always is.
  settings_.admission.checkSignature = false;
  EXPECT_FALSE(Admit(post("&timestamp=&nonce=1")).refused);
  EXPECT_EQ(Admit(verification("&timestamp=&nonce=1")).refused, Outcome::kMalformedQuery);
}

TEST_F(RequestAdmissionTest, CallbackAddressesAreCountedOrEnforcedWhileTheListIsFresh) {
  // The list is shared through a pointer, so each case can move fetchedAt in place without
  // rebuilding the settings.
  auto list = std::make_shared<CallbackAddresses>(
      CallbackAddresses{AddressRanges::ParseList("101.226.62.77,101.226.103.0/25"), kNow});
  settings_.admission.callbackAddresses = list;
  const std::string post = Post(kNow);
  const struct {
    const char* name;
    CallbackIpCheck check;
    std::time_t fetchedAt;
    const char* client;
    bool refused;
    bool unlisted;
  } cases[] = {
      {"listed", CallbackIpCheck::kEnforce, kNow, "101.226.103.20:1", false, false},
      {"unlisted, enforced", CallbackIpCheck::kEnforce, kNow, "6.6.6.6:1", true, false},
      {"unlisted, a list almost 48 h old", CallbackIpCheck::kEnforce, kNow - 48 * 3600 + 1,
       "6.6.6.6:1", true, false},
      {"unlisted, a list 48 h old: answered, counted", CallbackIpCheck::kEnforce, kNow - 48 * 3600,
       "6.6.6.6:1", false, true},
      {"unlisted, logged", CallbackIpCheck::kLog, kNow, "6.6.6.6:1", false, true},
      {"unlisted, off", CallbackIpCheck::kOff, kNow, "6.6.6.6:1", false, false},
  };
  // A list fetched 48 h minus 1 s ago is still enforced; at exactly 48 h it is stale, so an
  // unlisted client is answered but flagged through unlistedAddress. kLog flags without refusing,
  // and kOff does neither.
  for (const auto& c : cases) {
    settings_.admission.callbackIps = c.check;
    list->fetchedAt = c.fetchedAt;
    const Admission admission = Admit(post, c.client);
    // refused is an optional, so this compares true only when the refusal is kUnlistedAddress.
    EXPECT_EQ(admission.refused == Outcome::kUnlistedAddress, c.refused) << c.name;
    EXPECT_EQ(admission.unlistedAddress, c.unlisted) << c.name;
  }
  settings_.admission.callbackIps = CallbackIpCheck::kEnforce;
  settings_.admission.callbackAddresses = nullptr;  // never fetched: everyone is answered
  EXPECT_FALSE(Admit(post, "6.6.6.6:1").refused);
  EXPECT_FALSE(Admit(post, "6.6.6.6:1").unlistedAddress);
}

// Without a Token anyone can sign: every kind of request is refused before anything else.
TEST_F(RequestAdmissionTest, NoTokenRefusesEveryKindOfRequest) {
  settings_.admission.token.clear();
  // The timestamps are built from the same now that DecideRequest receives, so the clock check
  // cannot be what refuses them.
  const std::time_t now = std::time(nullptr);
  const std::string timestamp = std::to_string(now);
  // A verification with an empty timestamp and nonce, an unsigned subscribe POST, and a safe-mode
  // POST would each fail a different later check. kNoToken for all three shows the Token check
  // comes first.
  for (const std::string& request :
       {std::string("GET /wx?signature=da39a3ee5e6b4b0d3255bfef95601890afd80709&echostr=E"
                    "&timestamp=&nonce= HTTP/1.1\r\n\r\n"),
        "POST /wx?timestamp=" + timestamp +
            " HTTP/1.1\r\n\r\n<xml><MsgType><![CDATA[event]]>"
            "</MsgType><Event><![CDATA[subscribe]]></Event></xml>",
        "POST /wx?encrypt_type=aes&timestamp=" + timestamp +
            " HTTP/1.1\r\n\r\n<xml><Encrypt><![CDATA[x]]></Encrypt></xml>"}) {
    EXPECT_EQ(Admit(request).refused, Outcome::kNoToken) << request;
    // DecideRequest answers at once with an empty reply and plans no call.
    const Decision decision = DecideRequest(request, "1.2.3.4:5", settings_, {.now = now});
    ASSERT_TRUE(decision.answer) << request;
    EXPECT_EQ(decision.answer->outcome, Outcome::kNoToken);
    EXPECT_EQ(decision.answer->reply, "");
    EXPECT_FALSE(decision.call);
  }
}

}  // namespace
}  // namespace qf
