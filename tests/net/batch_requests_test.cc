// The requesters' batch forms: the requests really are made together, each exactly as the single
// call makes it, and the answers come back in the order asked.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "fakes/fake_http_server.h"
#include "net/requesters.h"
#include "support/test_call.h"

namespace qf {
namespace {

using testing::FakeHttpServer;
using testing::HttpResponse;

// Answers nobody until `expected` requests have all arrived on connections of their own, then
// answers each with its own path; after 5 s it answers whoever came with 503. So a client that
// waits for one answer before asking again gets 503s.
class RendezvousServer {
 public:
  explicit RendezvousServer(int expected) : expected_(expected) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener_, 64);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RendezvousServer() {
    thread_.join();
    close(listener_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  void Serve() {
    std::vector<std::pair<int, std::string>> clients;  // socket, request so far
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const auto complete = [](const std::string& r) { return r.find("\r\n\r\n") != r.npos; };
    while (std::chrono::steady_clock::now() < deadline) {
      const bool all = static_cast<int>(clients.size()) == expected_ &&
                       std::all_of(clients.begin(), clients.end(),
                                   [&](const auto& c) { return complete(c.second); });
      if (all) break;
      std::vector<pollfd> waits{{listener_, POLLIN, 0}};
      for (const auto& c : clients) waits.push_back({c.first, POLLIN, 0});
      if (poll(waits.data(), waits.size(), 50) <= 0) continue;
      if (waits[0].revents & POLLIN) clients.push_back({accept(listener_, nullptr, nullptr), ""});
      for (size_t i = 1; i < waits.size(); ++i) {
        if (!(waits[i].revents & POLLIN)) continue;
        char buffer[4096];
        const ssize_t n = recv(clients[i - 1].first, buffer, sizeof buffer, 0);
        if (n > 0) clients[i - 1].second.append(buffer, static_cast<size_t>(n));
      }
    }
    const bool met = static_cast<int>(clients.size()) == expected_;
    for (auto& [fd, request] : clients) {
      const size_t start = request.find(' ') + 1;
      const std::string path = request.substr(start, request.find(' ', start) - start);
      const std::string body = met ? path : "late";
      const std::string answer = std::string(met ? "HTTP/1.1 200 OK" : "HTTP/1.1 503 Late") +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body;
      send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(fd);
    }
  }

  const int expected_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(BatchRequests, AreMadeTogetherAndAnsweredInOrder) {
  {
    RendezvousServer server(6);
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) urls.push_back(server.Url("/n" + std::to_string(i)));
    std::vector<RequestOptions> options(urls.size());
    const std::vector<Text> answers = SendNativeRequests(testing::TestCalls(6), urls, options);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i], "/n" + std::to_string(i));
  }
  {
    RendezvousServer server(2);
    const std::vector<Bytes> answers =
        ReadUrls(testing::TestCalls(2), {server.Url("/a"), server.Url("/b")});
    EXPECT_EQ(answers, (std::vector<Bytes>{"/a", "/b"}));
  }
}

TEST(BatchRequests, SendWhatTheSingleCallsSend) {
  FakeHttpServer server;
  server.OnOther([](const std::string&) { return HttpResponse("HTTP/1.1 200 OK", {}, "ok"); });
  const std::vector<std::string> urls = {server.Url("/x?a=1"), server.Url("/y")};
  const auto optionsFor = [](Text& headers, Text& cookies) {
    RequestOptions o;
    o.headers = &headers;
    o.cookies = &cookies;
    return o;
  };
  std::vector<Text> headers(2, "X-Mine: 1"), cookies(2, "a=1");
  RequestOptions single0 = optionsFor(headers[0], cookies[0]);
  RequestOptions single1 = optionsFor(headers[1], cookies[1]);
  SendObjectRequest(testing::TestCall(), urls[0], single0);
  SendObjectRequest(testing::TestCall(), urls[1], single1);
  headers.assign(2, "X-Mine: 1");  // the requesters write the completed block back
  cookies.assign(2, "a=1");
  SendSessionRequest(testing::TestCall(), urls[0], single0);
  SendSessionRequest(testing::TestCall(), urls[1], single1);
  ReadUrl(testing::TestCall(), urls[0]);
  ReadUrl(testing::TestCall(), urls[1]);
  std::vector<std::string> singles = server.Requests();

  std::vector<Text> batchHeaders(2, "X-Mine: 1"), batchCookies(2, "a=1");
  std::vector<RequestOptions> options = {optionsFor(batchHeaders[0], batchCookies[0]),
                                         optionsFor(batchHeaders[1], batchCookies[1])};
  EXPECT_EQ(SendObjectRequests(testing::TestCalls(2), urls, options),
            (std::vector<Bytes>{"ok", "ok"}));
  batchHeaders.assign(2, "X-Mine: 1");
  batchCookies.assign(2, "a=1");
  options = {optionsFor(batchHeaders[0], batchCookies[0]),
             optionsFor(batchHeaders[1], batchCookies[1])};
  EXPECT_EQ(SendSessionRequests(testing::TestCalls(2), urls, options),
            (std::vector<Bytes>{"ok", "ok"}));
  EXPECT_EQ(ReadUrls(testing::TestCalls(2), urls), (std::vector<Bytes>{"ok", "ok"}));
  std::vector<std::string> all = server.Requests();
  std::vector<std::string> batched(all.begin() + static_cast<long>(singles.size()), all.end());
  // The order among requests made together may differ; the bytes may not.
  std::sort(singles.begin(), singles.end());
  std::sort(batched.begin(), batched.end());
  EXPECT_EQ(batched, singles);
}

}  // namespace
}  // namespace qf
