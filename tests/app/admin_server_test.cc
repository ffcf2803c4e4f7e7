// The operator's endpoints: /healthz tells whether the endpoint's loop answers its probe in time,
// /metrics gives the text it is handed, anything else is 404.
#include "app/admin_server.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/raw_client.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Client;

std::string Get(int port, const std::string& path) {
  Client client(port);
  client.Send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
  return client.ReadToClose(3s);
}

TEST(AdminServerTest, HealthIsTheLoopAnsweringItsProbe) {
  // A loop of the test's own stands for the endpoint's; "stalled" holds it up.
  asio::io_context loop;
  auto work = asio::make_work_guard(loop);
  std::thread runner([&] { loop.run(); });
  std::atomic<bool> stalled{false};
  AdminServer admin(
      [&](std::function<void()> answered) {
        if (!stalled) asio::post(loop, std::move(answered));
      },
      [] { return std::string("quillfern_up 1\n"); });
  ASSERT_FALSE(admin.Start("127.0.0.1", 0));

  const std::string healthy = Get(admin.Port(), "/healthz");
  EXPECT_TRUE(healthy.starts_with("HTTP/1.1 200 OK\r\n")) << healthy;
  EXPECT_EQ(BodyOf(healthy), "ok");
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/metrics")), "quillfern_up 1\n");
  EXPECT_TRUE(Get(admin.Port(), "/elsewhere").starts_with("HTTP/1.1 404"));

  stalled = true;
  const std::string stalledAnswer = Get(admin.Port(), "/healthz");
  EXPECT_TRUE(stalledAnswer.starts_with("HTTP/1.1 503")) << stalledAnswer;
  // The other endpoints do not need the loop.
  EXPECT_EQ(BodyOf(Get(admin.Port(), "/metrics")), "quillfern_up 1\n");

  admin.Stop();
  work.reset();
  runner.join();
}

}  // namespace
}  // namespace qf
