// What bounds an outside request besides its time-outs: the size of the answer kept, and a
// cancellation that ends it from another thread.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "fakes/fake_http_server.h"
#include "net/requesters.h"
#include "net/transfer_cancellation.h"
#include "net/transport.h"
#include "support/test_call.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::CannedResponse;
using testing::FakeHttpServer;
using testing::HttpResponse;

TEST(ResponseSizeLimit, AnAnswerOverTheLimitIsAFailedReadAndNotKept) {
  FakeHttpServer server;
  const std::string large(kMaxResponseBody + 1, 'x');
  const std::string fits(kMaxResponseBody, 'y');
  for (const bool withLength : {true, false}) {
    server.On("/large", HttpResponse("HTTP/1.1 200 OK", {}, large, withLength));
    server.On("/fits", HttpResponse("HTTP/1.1 200 OK", {}, fits, withLength));
    RequestOptions options;
    EXPECT_EQ(SendObjectRequest(testing::TestCall(), server.Url("/large"), options), "")
        << withLength;
    EXPECT_EQ(ReadUrl(testing::TestCall(), server.Url("/large")), "") << withLength;
    EXPECT_EQ(ReadUrl(testing::TestCall(), server.Url("/fits")).size(), fits.size()) << withLength;
  }
}

class TransferCancellationTest : public ::testing::Test {
 protected:
  // A GET on its own thread, under `cancellation_`.
  std::future<TransferResult> Start(std::string url) {
    return std::async(std::launch::async, [this, url] {
      HttpTransfer transfer;
      transfer.url = url;
      // Its own time-outs are 60 s and 30 s.
      return testing::TestCall().transport->Perform(transfer, testing::TestCall(&cancellation_));
    });
  }

  FakeHttpServer server_;
  TransferCancellation cancellation_;
};

TEST_F(TransferCancellationTest, CancelEndsATransferWaitingForItsAnswer) {
  server_.On("/never", CannedResponse{"", CannedResponse::Ending::kHang});
  std::future<TransferResult> pending = Start(server_.Url("/never"));
  for (int i = 0; i < 500 && server_.Requests().empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(server_.Requests().size(), 1u);
  cancellation_.Cancel();
  ASSERT_EQ(pending.wait_for(10s), std::future_status::ready);  // not its 30 s time-out
  EXPECT_NE(pending.get().outcome, TransferOutcome::kOk);
}

TEST_F(TransferCancellationTest, AfterCancelTransfersFailWithoutConnecting) {
  server_.On("/ok", HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  EXPECT_EQ(Start(server_.Url("/ok")).get().body, "ok");
  cancellation_.Cancel();
  EXPECT_EQ(Start(server_.Url("/ok")).get().outcome, TransferOutcome::kCancelled);
  EXPECT_EQ(server_.Requests().size(), 1u);

  // A call under another cancellation, or none, is not affected.
  HttpTransfer transfer;
  transfer.url = server_.Url("/ok");
  EXPECT_EQ(testing::TestCall().transport->Perform(transfer, testing::TestCall()).body, "ok");
}

TEST(TransferDeadline, EveryRequestEndsByTheDeadline) {
  FakeHttpServer server;
  server.On("/never", CannedResponse{"", CannedResponse::Ending::kHang});
  server.On("/ok", HttpResponse("HTTP/1.1 200 OK", {}, "ok"));
  const auto deadline = TransferCancellation::Clock::now() + 300ms;
  TransferCancellation budget(deadline);
  const auto get = [&](const std::string& target) {
    HttpTransfer transfer;
    transfer.url = server.Url(target);
    // Its own time-outs are 60 s and 30 s.
    return testing::TestCall().transport->Perform(transfer, testing::TestCall(&budget));
  };
  EXPECT_EQ(get("/ok").body, "ok");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/never").outcome, TransferOutcome::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // not its own 30 s
  // Past the deadline nothing more is asked. (libcurl may end the waiting one a moment early.)
  std::this_thread::sleep_until(deadline + 10ms);
  const size_t asked = server.Requests().size();
  EXPECT_EQ(get("/ok").outcome, TransferOutcome::kTimedOut);
  EXPECT_EQ(server.Requests().size(), asked);
}

}  // namespace
}  // namespace qf
