// The operator's endpoints: /healthz tells whether the endpoint's loop answers its probe in time
// and a Token is set, /metrics gives the text it is handed, /callback-ips the list as nginx lines,
// anything else is 404.
#include "app/admin_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "app/admin_access.h"
#include "support/raw_client.h"
#include "text/base64.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Client;

// Reads until the server closes, so the whole answer, headers and body, comes back; it waits at
// most three seconds.
std::string Get(int port, const std::string& path) {
  Client client(port);
  client.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
  return client.ReadToClose(3s);
}

TEST(AdminServerTest, HealthIsTheLoopAnsweringItsProbe) {
  // A loop of the test's own stands for the endpoint's; "stalled" holds it up.
  asio::io_context loop;
  // The work guard keeps run() from returning while nothing is queued, so the thread stays alive
  // until the guard is reset.
  auto work = asio::make_work_guard(loop);
  std::thread runner([&] { loop.run(); });
  std::atomic<bool> stalled{false};
  // The first hook is the probe: /healthz hands it a callback, and posting that callback to the
  // loop makes the answer depend on the loop running; while stalled it is dropped and never runs.
  AdminServer admin({[&](std::function<void()> answered) {
                       if (!stalled) asio::post(loop, std::move(answered));
                     },
                     [] { return std::string("quillfern_up 1\n"); },
                     {},
                     {},
                     {},
                     {}});
  // Port 0 lets the system choose a free port, read back through Port(); Start's result is falsy
  // on success.
  ASSERT_FALSE(admin.Start("127.0.0.1", 0));

  const std::string healthy = Get(admin.Port(), "/healthz");
  EXPECT_TRUE(healthy.starts_with("HTTP/1.1 200 OK\r\n")) << healthy;
  EXPECT_EQ(BodyOf(healthy), "ok");
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/metrics")), "quillfern_up 1\n");
  EXPECT_TRUE(Get(admin.Port(), "/elsewhere").starts_with("HTTP/1.1 404"));

  // From here the probe's callback never runs, so /healthz must give up and answer 503.
  stalled = true;
  const std::string stalledAnswer = Get(admin.Port(), "/healthz");
  EXPECT_TRUE(stalledAnswer.starts_with("HTTP/1.1 503")) << stalledAnswer;
  // The other endpoints do not need the loop.
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/metrics")), "quillfern_up 1\n");

  // The server is stopped first, then the guard is released so run() returns and the thread can be
  // joined.
  admin.Stop();
  work.reset();
  runner.join();
}

TEST(AdminServerTest, NoTokenIsUnhealthyAndTheCallbackListIsNginxLines) {
  // Atomic because the hook reads it while the test thread changes it.
  std::atomic<bool> tokenSet{false};
  std::optional<std::vector<std::string>> list;
  // Guards the list, which the hook reads and the test thread assigns.
  std::mutex listMutex;
  // The probe answers at once, so only the Token hook decides health in this test.
  AdminServer admin({[](std::function<void()> answered) { answered(); },
                     [] { return std::string(); },
                     [&] { return tokenSet.load(); },
                     [&] {
                       std::lock_guard lock(listMutex);
                       return list;
                     },
                     {},
                     {}});
  ASSERT_FALSE(admin.Start("127.0.0.1", 0));

  const std::string noToken = Get(admin.Port(), "/healthz");
  EXPECT_TRUE(noToken.starts_with("HTTP/1.1 503")) << noToken;
  EXPECT_EQ(BodyOf(noToken), "no Token");
  tokenSet = true;
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/healthz")), "ok");

  // No list yet: never a lone "deny all;", which would shut WeChat out.
  const std::string none = Get(admin.Port(), "/callback-ips");
  EXPECT_TRUE(none.starts_with("HTTP/1.1 503")) << none;
  EXPECT_EQ(BodyOf(none).find("deny"), std::string::npos);
  {
    std::lock_guard lock(listMutex);
    list = std::vector<std::string>{"101.226.62.77", "101.226.103.0/25"};
  }
  // A single address and a CIDR range each become one allow line, and a closing deny all follows.
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/callback-ips")),
            "allow 101.226.62.77;\nallow 101.226.103.0/25;\ndeny all;\n");
  admin.Stop();
}

TEST(AdminServerTest, WithAPasswordEveryEndpointButHealthNeedsIt) {
  // The last argument is the password; it holds a colon, so the user name must be split off at the
  // first colon only.
  AdminServer admin({[](std::function<void()> answered) { answered(); },
                     [] { return std::string("quillfern_up 1\n"); },
                     {},
                     {},
                     [](bool json) { return std::string(json ? "{}" : "<p>page</p>"); },
                     "s3cret:with colon"});
  ASSERT_FALSE(admin.Start("127.0.0.1", 0));
  const auto ask = [&](const std::string& path, const std::string& authorization,
                       const std::string& method = "GET") {
    testing::Client client(admin.Port());
    client.Send(method + " " + path + " HTTP/1.1\r\nHost: h\r\n" +
                (authorization.empty() ? "" : "Authorization: " + authorization + "\r\n") + "\r\n");
    return client.ReadToClose(3s);
  };
  struct Case {
    const char* what;
    std::string authorization;
    bool allowed;
  };
  const Case cases[] = {
      {"none", "", false},
      {"right", "Basic " + Base64Encode("admin:s3cret:with colon"), true},
      {"scheme in any case", "basic " + Base64Encode("admin:s3cret:with colon"), true},
      {"wrong password", "Basic " + Base64Encode("admin:s3cret"), false},
      {"longer password", "Basic " + Base64Encode("admin:s3cret:with colonX"), false},
      {"another user", "Basic " + Base64Encode("root:s3cret:with colon"), false},
      {"not Base64", "Basic admin:s3cret:with colon", false},
      {"another scheme", "Bearer " + Base64Encode("admin:s3cret:with colon"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // /elsewhere is guarded too: without the password it answers 401 rather than 404.
    for (const char* path : {"/metrics", "/status", "/status?format=json", "/elsewhere"}) {
      const std::string answer = ask(path, c.authorization);
      const bool refused = answer.starts_with("HTTP/1.1 401 Unauthorized\r\n") &&
                           answer.find("WWW-Authenticate: Basic") != std::string::npos;
      EXPECT_EQ(refused, !c.allowed) << path << "\n" << answer;
    }
    // The health check stays open to a load balancer, however it asks; nothing near it is open.
    for (const char* path : {"/healthz", "/healthz?probe=1", "/healthz/", "/healthz/?x"}) {
      EXPECT_EQ(BodyOf(ask(path, c.authorization)), "ok") << path;
    }
    // HEAD gets the health check's headers, with Content-Length 2 for "ok", but no body.
    const std::string head = ask("/healthz", c.authorization, "HEAD");
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
    EXPECT_NE(head.find("Content-Length: 2\r\n"), std::string::npos) << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n")) << head;  // no body
    // Paths that only resemble /healthz stay guarded.
    for (const char* path : {"/healthzx", "/healthz/x", "/healthz/../metrics", "/x/healthz"}) {
      EXPECT_EQ(ask(path, c.authorization).starts_with("HTTP/1.1 401"), !c.allowed) << path;
    }
    // POST to the health path is guarded, unlike GET and HEAD.
    EXPECT_EQ(ask("/healthz", c.authorization, "POST").starts_with("HTTP/1.1 401"), !c.allowed);
  }
  const std::string right = "Basic " + Base64Encode("admin:s3cret:with colon");
  EXPECT_EQ(BodyOf(ask("/status", right)), "<p>page</p>");
  EXPECT_EQ(BodyOf(ask("/status?format=json", right)), "{}");
  // A format other than json is 404 even with the password.
  EXPECT_TRUE(ask("/status?format=xml", right).starts_with("HTTP/1.1 404"));
}

TEST(AdminServerTest, AnAddressOtherThanLoopbackNeedsAPassword) {
  EXPECT_EQ(AdminAddressRefusal("127.0.0.1", ""), "");
  EXPECT_EQ(AdminAddressRefusal("127.0.0.53", ""), "");
  EXPECT_EQ(AdminAddressRefusal("10.0.0.5", "pw"), "");
  EXPECT_NE(AdminAddressRefusal("10.0.0.5", "").find("[admin] password"), std::string::npos);
  EXPECT_NE(AdminAddressRefusal("0.0.0.0", ""), "");
}

}  // namespace
}  // namespace qf
