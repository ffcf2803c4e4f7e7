#include "app/admin_server.h"

#include <memory>
#include <mutex>

namespace qf {
namespace {

std::string Response(std::string_view status, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace

AdminServer::AdminServer(Probe probe, std::function<std::string()> metrics)
    : probe_(std::move(probe)),
      metrics_(std::move(metrics)),
      work_(asio::make_work_guard(io_)),
      server_(io_, [this](const std::string& client, std::string request) {
        OnRequest(client, request);
      }) {}

AdminServer::~AdminServer() { Stop(); }

std::error_code AdminServer::Start(const std::string& address, unsigned short port) {
  if (const std::error_code error = server_.Listen(address, port)) return error;
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

void AdminServer::OnRequest(const std::string& clientAddress, const std::string& request) {
  const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
  if (line.starts_with("GET /healthz ")) return AnswerHealth(clientAddress);
  if (line.starts_with("GET /metrics ")) {
    server_.SendAndClose(clientAddress,
                         Response("200 OK", "text/plain; version=0.0.4", metrics_()));
    return;
  }
  server_.SendAndClose(clientAddress, Response("404 Not Found", "text/plain", ""));
}

void AdminServer::AnswerHealth(const std::string& clientAddress) {
  // Whichever comes first, the probe's answer or the wait's end, answers; the other does nothing.
  struct Pending {
    std::mutex mutex;
    bool answered = false;  // guarded by mutex
  };
  auto pending = std::make_shared<Pending>();
  auto answer = [this, pending, clientAddress](bool healthy) {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->answered) return;
      pending->answered = true;
    }
    server_.SendAndClose(clientAddress, healthy ? Response("200 OK", "text/plain", "ok")
                                                : Response("503 Service Unavailable", "text/plain",
                                                           "not answering"));
  };
  auto timer = std::make_shared<asio::steady_timer>(io_, kHealthWait);
  timer->async_wait([timer, answer](std::error_code error) {
    if (!error) answer(false);
  });
  probe_([answer] { answer(true); });
}

void AdminServer::Stop() {
  if (!thread_.joinable()) return;
  server_.StopAccepting();
  server_.CloseAll();
  work_.reset();
  asio::post(io_, [this] { io_.stop(); });
  thread_.join();
}

}  // namespace qf
