// A connection driven from bytes through its phases (reading, answering, writing, draining,
// closed) with a failure injected at each socket step in turn: whatever fails, the connection
// ends closed and forgotten, the request is handed over at most once, and the client gets the
// whole answer or none of it.
#include "intake/tcp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/raw_client.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kRequest = "POST /wx HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
constexpr std::string_view kAnswer = "HTTP/1.1 200 OK\r\n\r\nanswer";

struct Variant {
  const char* name;
  size_t firstPiece;      // bytes sent before a pause; the rest follows
  bool answerLater;       // from another thread rather than inside the handler
  std::string_view more;  // sent after the request: the connection has to drain
};

// One exchange with the step numbered `failAt` failing; how many steps the exchange took.
int ExchangeFailingAt(const Variant& v, int failAt) {
  asio::io_context io;
  std::atomic<int> handedOver{0};
  std::thread answering;
  TcpServer server(io, [&](TcpServer::ReplySlot slot, std::string request) {
    ++handedOver;
    EXPECT_EQ(request, kRequest);
    if (!v.answerLater) {
      slot.SendAndClose(std::string(kAnswer));
      return;
    }
    answering = std::thread([slot]() mutable {
      std::this_thread::sleep_for(5ms);
      slot.SendAndClose(std::string(kAnswer));
    });
  });
  std::atomic<int> steps{0};
  server.InjectFailures([&](TcpServer::IoStep) { return ++steps == failAt; });
  EXPECT_FALSE(server.Listen("127.0.0.1", 0));
  std::thread ioThread([&] { io.run(); });

  {
    testing::Client client(server.Port());
    client.Send(kRequest.substr(0, v.firstPiece));
    std::this_thread::sleep_for(10ms);
    client.Send(std::string(kRequest.substr(v.firstPiece)) + std::string(v.more));
    const std::string received = client.ReadToClose(5s);
    EXPECT_TRUE(received == kAnswer || received.empty()) << received;
    const bool nothingFailed = failAt == 0 || steps < failAt;
    if (nothingFailed) {
      EXPECT_EQ(received, kAnswer);
    }
  }
  // Closed and forgotten, whatever failed.
  for (int i = 0; i < 300 && (server.ConnectionCount() > 0 || server.PendingAnswers() > 0); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_EQ(server.PendingAnswers(), 0u);
  EXPECT_LE(handedOver, 1);

  if (answering.joinable()) answering.join();
  server.StopAccepting();
  server.CloseAll();
  asio::post(io, [&] { io.stop(); });
  ioThread.join();
  return steps;
}

TEST(TcpServerConnection, FailAtEveryStepInTurn) {
  const Variant variants[] = {
      {"whole request, answered at once", kRequest.size(), false, ""},
      {"request in two pieces, answered from another thread", 20, true, ""},
      {"bytes after the request, drained", kRequest.size(), false, "\r\nmore bytes"},
      {"in pieces, more bytes, answered later", 20, true, "\r\nmore bytes"},
  };
  for (const Variant& v : variants) {
    SCOPED_TRACE(v.name);
    const int total = ExchangeFailingAt(v, 0);  // no failure: counts the steps
    EXPECT_GE(total, 3) << "read, write, then a look or a shutdown";
    for (int failAt = 1; failAt <= total; ++failAt) {
      SCOPED_TRACE("failing step " + std::to_string(failAt));
      ExchangeFailingAt(v, failAt);
    }
  }
}

}  // namespace
}  // namespace qf
