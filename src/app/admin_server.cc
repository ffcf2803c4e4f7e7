#include "app/admin_server.h"

#include <memory>

#include "callback/tcp_server.h"

namespace qf {
namespace {

std::string Response(std::string_view status, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

// One connection: its request head, then one answer, then the close.
class AdminConnection : public std::enable_shared_from_this<AdminConnection> {
 public:
  AdminConnection(asio::ip::tcp::socket socket, std::function<std::string(std::string_view)> answer)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), answer_(std::move(answer)) {}

  void Start() {
    timer_.expires_after(AdminServer::kReadTimeout);
    timer_.async_wait([self = shared_from_this()](std::error_code error) {
      if (!error) self->socket_.close();
    });
    asio::async_read_until(socket_, asio::dynamic_buffer(request_, 16 * 1024), "\r\n\r\n",
                           [self = shared_from_this()](std::error_code error, size_t) {
                             if (error) return self->Close();
                             self->reply_ = self->answer_(self->request_);
                             asio::async_write(self->socket_, asio::buffer(self->reply_),
                                               [self](std::error_code, size_t) { self->Close(); });
                           });
  }

 private:
  void Close() {
    std::error_code ignored;
    timer_.cancel();
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  asio::ip::tcp::socket socket_;
  asio::steady_timer timer_;
  std::function<std::string(std::string_view)> answer_;
  std::string request_;
  std::string reply_;
};

}  // namespace

AdminServer::AdminServer(std::function<bool()> healthy, std::function<std::string()> metrics)
    : healthy_(std::move(healthy)), metrics_(std::move(metrics)), acceptor_(io_) {}

AdminServer::~AdminServer() { Stop(); }

std::error_code AdminServer::Start(const std::string& address, unsigned short port) {
  if (const std::error_code error = OpenToListen(acceptor_, address, port)) return error;
  Accept();
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

unsigned short AdminServer::Port() const {
  std::error_code error;
  return acceptor_.local_endpoint(error).port();
}

void AdminServer::Accept() {
  acceptor_.async_accept([this](std::error_code error, asio::ip::tcp::socket socket) {
    if (error) {
      if (acceptor_.is_open()) Accept();
      return;
    }
    std::make_shared<AdminConnection>(std::move(socket), [this](std::string_view request) {
      const std::string_view line = request.substr(0, request.find("\r\n"));
      if (line.starts_with("GET /healthz ")) {
        return healthy_() ? Response("200 OK", "text/plain", "ok")
                          : Response("503 Service Unavailable", "text/plain", "not listening");
      }
      if (line.starts_with("GET /metrics ")) {
        return Response("200 OK", "text/plain; version=0.0.4", metrics_());
      }
      return Response("404 Not Found", "text/plain", "");
    })->Start();
    Accept();
  });
}

void AdminServer::Stop() {
  if (!thread_.joinable()) return;
  asio::post(io_, [this] {
    std::error_code ignored;
    acceptor_.close(ignored);
    io_.stop();
  });
  thread_.join();
}

}  // namespace qf
