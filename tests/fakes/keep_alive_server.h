// A loopback HTTP/1.1 server that keeps its connections, on one thread of its own: every request
// gets "200 OK" with the body "ok" after `delay`, on the connection it came on, which stays open
// for the next. Or, silent, it reads requests and never answers. Counts the connections it
// accepted, the requests it answered and the most connections open at once. Every wait bounded.
#pragma once

#include <algorithm>
#include <array>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace qf::testing {

class KeepAliveServer {
 public:
  explicit KeepAliveServer(std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                           bool silent = false)
      : delay_(delay), silent_(silent) {
    acceptor_.open(asio::ip::tcp::v4());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    acceptor_.bind({asio::ip::address_v4::loopback(), 0});
    acceptor_.listen(4096);
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~KeepAliveServer() {
    asio::post(io_, [this] {
      acceptor_.close();
      io_.stop();
    });
    thread_.join();
  }
  KeepAliveServer(const KeepAliveServer&) = delete;
  KeepAliveServer& operator=(const KeepAliveServer&) = delete;

  int port() const { return acceptor_.local_endpoint().port(); }
  // "http://HOST:PORT/" for this server, its host written as given.
  std::string Url(std::string_view host = "127.0.0.1") const {
    return "http://" + std::string(host) + ":" + std::to_string(port()) + "/";
  }
  size_t accepted() const { return accepted_; }
  size_t answered() const { return answered_; }
  size_t peakOpen() const { return peakOpen_; }

 private:
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(KeepAliveServer& server, asio::ip::tcp::socket socket)
        : server(server), socket(std::move(socket)), timer(server.io_) {}
    ~Connection() { --server.open_; }

    void Read() {
      socket.async_read_some(asio::buffer(chunk),
                             [self = shared_from_this()](std::error_code error, size_t n) {
                               if (error) return;
                               self->pending.append(self->chunk.data(), n);
                               self->AnswerWhole();
                             });
    }
    // Answers each whole request (they carry no body) in turn.
    void AnswerWhole() {
      const size_t end = pending.find("\r\n\r\n");
      if (end == std::string::npos || server.silent_) return Read();
      pending.erase(0, end + 4);
      timer.expires_after(server.delay_);
      timer.async_wait([self = shared_from_this()](std::error_code error) {
        if (error) return;
        static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        asio::async_write(self->socket, asio::buffer(kAnswer),
                          [self](std::error_code error, size_t) {
                            if (error) return;
                            ++self->server.answered_;
                            self->AnswerWhole();
                          });
      });
    }

    KeepAliveServer& server;
    asio::ip::tcp::socket socket;
    asio::steady_timer timer;
    std::array<char, 4096> chunk{};
    std::string pending;
  };

  void Accept() {
    acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
      if (error) return;
      ++accepted_;
      peakOpen_ = std::max<size_t>(peakOpen_, ++open_);
      std::make_shared<Connection>(*this, std::move(socket))->Read();
      Accept();
    });
  }

  const std::chrono::milliseconds delay_;
  const bool silent_;
  std::atomic<size_t> accepted_{0};
  std::atomic<size_t> answered_{0};
  std::atomic<size_t> open_{0};
  std::atomic<size_t> peakOpen_{0};
  // After the counts: the connections it still holds go with it, and count themselves out.
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_{io_};
  std::thread thread_;
};

}  // namespace qf::testing
