// Outside requests made on a loop: a burst to a host name looked up once and sent over kept
// connections, bounded by its budget's deadline and cancelled from any thread; and the blocking
// callers' transport over it, with the same bytes as a transfer of its own, through a stop.
#include "net/loop_transfers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "fakes/fake_http_server.h"
#include "fakes/keep_alive_server.h"
#include "net/loop_transport.h"
#include "support/loop_thread.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

HttpTransfer Get(std::string url) {
  HttpTransfer transfer;
  transfer.url = std::move(url);
  return transfer;
}

size_t ThreadsNow() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                           std::filesystem::directory_iterator()));
}

// Looks every name up as 127.0.0.1 a little later, on the loop, counting the lookups: a name no
// DNS knows then reaches the stand-in only through what the lookup gave libcurl.
struct LoopbackResolver {
  explicit LoopbackResolver(asio::io_context& io) : io(io) {}
  HostLookup::Resolve Resolve() {
    return [this](const std::string&, HostLookup::Found found) {
      ++asked;
      auto timer = std::make_shared<asio::steady_timer>(io, 20ms);
      timer->async_wait(
          [timer, found = std::move(found)](std::error_code) { found({"127.0.0.1"}); });
    };
  }
  asio::io_context& io;
  size_t asked = 0;
};

class LoopTransfersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop_.Call([&] {
      transfers_ = std::make_unique<LoopTransfers>(loop_.io(), LoopTransfers::Limits{16},
                                                   resolver_.Resolve());
    });
  }
  void TearDown() override {
    loop_.Call([&] { transfers_.reset(); });
  }

  // Starts each transfer on the loop under its context; their results, each bounded.
  std::vector<TransferResult> RunAll(const std::vector<HttpTransfer>& transfers,
                                     const std::vector<CallContext>& contexts) {
    std::vector<std::promise<TransferResult>> promises(transfers.size());
    loop_.Call([&] {
      for (size_t i = 0; i < transfers.size(); ++i) {
        transfers_->Start(transfers[i], contexts[i], [&promise = promises[i]](TransferResult r) {
          promise.set_value(std::move(r));
        });
      }
    });
    std::vector<TransferResult> results;
    for (auto& promise : promises) {
      auto future = promise.get_future();
      EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
      results.push_back(future.get());
    }
    return results;
  }

  testing::LoopThread loop_;
  LoopbackResolver resolver_{loop_.io()};
  std::unique_ptr<LoopTransfers> transfers_;
};

// A thousand transfers at once to one service named by host name: one lookup, no thread of
// libcurl's own for any of them, and the connections capped and kept.
TEST_F(LoopTransfersTest, ABurstToOneHostNameIsLookedUpOnceOverKeptConnections) {
  testing::KeepAliveServer server(1ms);
  const size_t threadsBefore = ThreadsNow();
  std::atomic<size_t> peakThreads{threadsBefore};
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      peakThreads = std::max(peakThreads.load(), ThreadsNow());
      std::this_thread::sleep_for(2ms);
    }
  });
  const std::vector<HttpTransfer> transfers(1000, Get(server.Url("search.invalid")));
  const std::vector<TransferResult> results =
      RunAll(transfers, std::vector<CallContext>(transfers.size(), CallContext{}));
  done = true;
  watcher.join();
  size_t ok = 0;
  for (const TransferResult& result : results) ok += result.status == 200 && result.body == "ok";
  EXPECT_EQ(ok, 1000u);
  EXPECT_EQ(loop_.Call([&] { return resolver_.asked; }), 1u);
  EXPECT_LE(server.accepted(), 16u);
  EXPECT_EQ(server.answered(), 1000u);
  EXPECT_LE(peakThreads.load(), threadsBefore + 1);  // the watcher alone
}

// A budget's deadline ends a transfer wherever it is, and a cancellation from another thread
// ends it at once; a transfer under neither is untouched.
TEST_F(LoopTransfersTest, ADeadlineAndACancellationEndTransfersInFlight) {
  testing::KeepAliveServer silent(0ms, true);
  TransferCancellation soon(TransferCancellation::Clock::now() + 300ms);
  TransferCancellation cancelled;
  const HttpTransfer hanging = Get(silent.Url("silent.invalid"));
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    cancelled.Cancel();
  });
  const auto results = RunAll({hanging, hanging}, {CallContext{.cancellation = &soon},
                                                   CallContext{.cancellation = &cancelled}});
  canceller.join();
  EXPECT_EQ(results[0].outcome, TransferOutcome::kTimedOut);
  EXPECT_EQ(results[1].outcome, TransferOutcome::kCancelled);
  // Already cancelled: ends without a request.
  const auto late = RunAll({hanging}, {CallContext{.cancellation = &cancelled}});
  EXPECT_EQ(late[0].outcome, TransferOutcome::kCancelled);
  EXPECT_FALSE(late[0].requestSent);
  EXPECT_EQ(loop_.Call([&] { return transfers_->running(); }), 0u);
}

// A host name not found fails the transfer without a request.
TEST_F(LoopTransfersTest, ANameNotFoundFails) {
  loop_.Call([&] {
    transfers_ = std::make_unique<LoopTransfers>(
        loop_.io(), LoopTransfers::Limits{},
        [](const std::string&, HostLookup::Found found) { found({}); });
  });
  const auto results = RunAll({Get("http://nowhere.invalid/")}, {CallContext{}});
  EXPECT_EQ(results[0].outcome, TransferOutcome::kFailed);
  EXPECT_FALSE(results[0].requestSent);
}

// The blocking callers' transport: the bytes a service receives are the ones a transfer of its
// own sends; a stop wakes every caller waiting on the loop, and later calls go on without it.
TEST(LoopTransportTest, SameBytesAsAloneAndAStopWakesEveryCaller) {
  testing::FakeHttpServer site;
  site.On("/so.php?q=1", testing::HttpResponse("HTTP/1.1 200 OK", {}, "LIST"));
  HttpTransfer ask = Get(site.Url("/so.php?q=1"));
  ask.method = "POST";
  ask.headerLines = {"Referer: http://a/", "X-Empty: "};
  ask.body = "k=v";
  std::mutex seenMutex;  // the listener is told on each caller's thread
  std::vector<std::string> seen;
  LoopTransport transport([&](std::string_view service, TransferOutcome, long status, double) {
    std::lock_guard lock(seenMutex);
    seen.push_back(std::string(service) + " " + std::to_string(status));
  });
  CallContext call{.transport = &transport, .service = "video_search"};
  EXPECT_EQ(transport.Perform(ask, call).body, "LIST");  // alone: nothing attached
  testing::LoopThread loop;
  loop.Call([&] { transport.Attach(loop.io(), {}); });
  EXPECT_EQ(transport.Perform(ask, call).body, "LIST");
  ASSERT_EQ(site.Requests().size(), 2u);
  EXPECT_EQ(site.Requests()[0], site.Requests()[1]);
  {
    std::lock_guard lock(seenMutex);
    EXPECT_EQ(seen, (std::vector<std::string>{"video_search 200", "video_search 200"}));
  }

  testing::KeepAliveServer silent(0ms, true);
  std::vector<std::future<TransferResult>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(
        std::launch::async, [&] { return transport.Perform(Get(silent.Url()), CallContext{}); }));
  }
  for (int i = 0; i < 500 && silent.accepted() < 4; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(silent.accepted(), 4u);
  loop.Call([&] { transport.Detach(); });
  for (auto& caller : callers) {
    ASSERT_EQ(caller.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(caller.get().outcome, TransferOutcome::kCancelled);
  }
  EXPECT_EQ(transport.Perform(ask, call).body, "LIST");  // detached: alone again
}

}  // namespace
}  // namespace qf
