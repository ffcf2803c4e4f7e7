// A loopback TCP proxy of the test's own, as a cloud's address in front of a Redis: each new
// connection goes to the port it is pointed at now; connections made before keep their server.
// Runs on a thread of its own; stops when the object goes.
#pragma once

#include <array>
#include <asio.hpp>
#include <atomic>
#include <memory>
#include <thread>

namespace qf::testing {

class TcpProxy {
 public:
  explicit TcpProxy(int target)
      : target_(target),
        acceptor_(io_, {asio::ip::address_v4::loopback(), 0}),
        work_(asio::make_work_guard(io_)) {
    Accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TcpProxy() {
    work_.reset();
    io_.stop();
    thread_.join();
  }

  int port() const { return acceptor_.local_endpoint().port(); }
  void PointAt(int target) { target_ = target; }

 private:
  struct Pair : std::enable_shared_from_this<Pair> {
    explicit Pair(asio::io_context& io) : client(io), server(io) {}
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket server;
  };

  void Accept() {
    auto pair = std::make_shared<Pair>(io_);
    acceptor_.async_accept(pair->client, [this, pair](std::error_code error) {
      if (error) return;
      Accept();
      pair->server.async_connect(
          {asio::ip::address_v4::loopback(), static_cast<unsigned short>(target_.load())},
          [pair](std::error_code error) {
            if (error) return pair->client.close();
            Pump(pair, pair->client, pair->server);
            Pump(pair, pair->server, pair->client);
          });
    });
  }

  // Copies what `from` reads to `to` until either ends, then closes both.
  static void Pump(const std::shared_ptr<Pair>& pair, asio::ip::tcp::socket& from,
                   asio::ip::tcp::socket& to) {
    auto buffer = std::make_shared<std::array<char, 16384>>();
    from.async_read_some(
        asio::buffer(*buffer), [pair, &from, &to, buffer](std::error_code error, size_t n) {
          if (error) {
            pair->client.close();
            pair->server.close();
            return;
          }
          asio::async_write(to, asio::buffer(buffer->data(), n),
                            [pair, &from, &to, buffer](std::error_code error, size_t) {
                              if (error) return;
                              Pump(pair, from, to);
                            });
        });
  }

  std::atomic<int> target_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace qf::testing
