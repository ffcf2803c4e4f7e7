// libcurl's transfers driven by a loop, against loopback stand-ins: kept connections and their
// cap, sockets that libcurl closes while a wait on them is armed, descriptor numbers taken again
// at once, and a stop with transfers in flight.
#include "loop/curl_multi_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>
#include <vector>

#include "fakes/keep_alive_server.h"
#include "support/loop_thread.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// The socket descriptors this process holds now, read from their links alone: the descriptors
// are other threads', not to be touched here.
std::set<int> OpenSockets() {
  std::set<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) {
      sockets.insert(std::stoi(entry.path().filename().string()));
    }
  }
  return sockets;
}

// One easy handle asking `url`, whose body is discarded, and how it ended.
struct Transfer {
  explicit Transfer(const std::string& url) : easy(curl_easy_init()) {
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(
        easy, CURLOPT_WRITEFUNCTION,
        +[](char*, size_t size, size_t count, void*) { return size * count; });
  }
  ~Transfer() { curl_easy_cleanup(easy); }
  long status() const {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  CURL* easy;
  std::promise<CURLcode> ended;
};

class CurlMultiDriverTest : public ::testing::Test {
 protected:
  // Adds every transfer on the loop; their results once all have ended (bounded by their own
  // time-outs).
  std::vector<CURLcode> RunAll(std::vector<std::unique_ptr<Transfer>>& transfers) {
    std::vector<std::future<CURLcode>> results;
    for (auto& transfer : transfers) results.push_back(transfer->ended.get_future());
    loop_.Call([&] {
      for (auto& transfer : transfers) {
        EXPECT_TRUE(driver_->Add(
            transfer->easy, [t = transfer.get()](CURLcode code) { t->ended.set_value(code); }));
      }
    });
    std::vector<CURLcode> codes;
    for (auto& result : results) {
      EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
      codes.push_back(result.get());
    }
    return codes;
  }

  // Waits (bounded) until `holds` is true of the driver on its loop.
  template <typename Holds>
  bool Until(Holds holds) {
    for (int i = 0; i < 500; ++i) {
      if (loop_.Call([&] { return holds(*driver_); })) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  void TearDown() override {
    loop_.Call([&] { driver_.reset(); });
  }

  testing::LoopThread loop_;
  std::unique_ptr<CurlMultiDriver> driver_ =
      std::make_unique<CurlMultiDriver>(loop_.io(), CurlMultiDriver::Limits{2});
};

// Twenty transfers to one host under a cap of two: two connections, each kept and used again.
TEST_F(CurlMultiDriverTest, ConnectionsAreKeptAndCappedPerHost) {
  testing::KeepAliveServer server(5ms);
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (int i = 0; i < 20; ++i) transfers.push_back(std::make_unique<Transfer>(server.Url()));
  for (const CURLcode code : RunAll(transfers)) EXPECT_EQ(code, CURLE_OK);
  for (const auto& transfer : transfers) EXPECT_EQ(transfer->status(), 200);
  EXPECT_EQ(server.answered(), 20u);
  EXPECT_EQ(server.accepted(), 2u);
  EXPECT_LE(server.peakOpen(), 2u);
  // And the next transfer takes a kept connection.
  std::vector<std::unique_ptr<Transfer>> more;
  more.push_back(std::make_unique<Transfer>(server.Url()));
  EXPECT_EQ(RunAll(more)[0], CURLE_OK);
  EXPECT_EQ(server.accepted(), 2u);
}

// A transfer cancelled while its socket is watched: libcurl closes the socket with the read wait
// still armed, and the number is given straight to the next transfer's socket. The old wait must
// neither touch the new socket nor lose its events: the next transfer completes.
TEST_F(CurlMultiDriverTest, AWaitOutlivingItsSocketDoesNothingWhenTheNumberIsReused) {
  testing::KeepAliveServer silent(0ms, true);
  testing::KeepAliveServer answering;
  const std::set<int> before = OpenSockets();
  Transfer hanging(silent.Url());
  std::future<CURLcode> hangingEnded = hanging.ended.get_future();
  loop_.Call(
      [&] { driver_->Add(hanging.easy, [&](CURLcode code) { hanging.ended.set_value(code); }); });
  // Its request sent, its answer waited for.
  ASSERT_TRUE(Until([](const CurlMultiDriver& driver) { return driver.watched() == 1; }));
  std::set<int> hangingSockets;
  for (const int fd : OpenSockets()) {
    if (!before.contains(fd)) hangingSockets.insert(fd);
  }
  loop_.Call([&] { driver_->Cancel(hanging.easy); });
  ASSERT_EQ(hangingEnded.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(hangingEnded.get(), CURLE_ABORTED_BY_CALLBACK);

  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Transfer>> next;
    next.push_back(std::make_unique<Transfer>(answering.Url()));
    EXPECT_EQ(RunAll(next)[0], CURLE_OK) << round;
    EXPECT_EQ(next[0]->status(), 200);
  }
  // The cancelled transfer's descriptor went, and a new socket took its number.
  bool reused = false;
  for (const int fd : OpenSockets()) reused = reused || hangingSockets.contains(fd);
  EXPECT_TRUE(reused);
  EXPECT_EQ(answering.accepted(), 1u);  // kept between the rounds
}

// Stopping ends every transfer in flight at once, as aborted; later ones are refused.
TEST_F(CurlMultiDriverTest, AStopEndsTransfersInFlight) {
  testing::KeepAliveServer silent(0ms, true);
  std::vector<std::unique_ptr<Transfer>> transfers;
  std::vector<std::future<CURLcode>> ended;
  for (int i = 0; i < 5; ++i) {
    transfers.push_back(std::make_unique<Transfer>(silent.Url()));
    ended.push_back(transfers.back()->ended.get_future());
  }
  loop_.Call([&] {
    for (auto& transfer : transfers) {
      driver_->Add(transfer->easy,
                   [t = transfer.get()](CURLcode code) { t->ended.set_value(code); });
    }
  });
  ASSERT_TRUE(Until([](const CurlMultiDriver& driver) { return driver.watched() == 2; }));
  loop_.Call([&] { driver_->Stop(); });
  for (auto& each : ended) {
    ASSERT_EQ(each.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(each.get(), CURLE_ABORTED_BY_CALLBACK);
  }
  Transfer late(silent.Url());
  EXPECT_FALSE(loop_.Call([&] { return driver_->Add(late.easy, [](CURLcode) {}); }));
  EXPECT_EQ(loop_.Call([&] { return driver_->running(); }), 0u);
}

}  // namespace
}  // namespace qf
