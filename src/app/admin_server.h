// The operator's endpoints, on an address of their own (keep it off the public port):
// GET /healthz answers 200 "ok" while `healthy` says so (503 otherwise), GET /metrics the text
// `metrics` gives, in Prometheus' text format; anything else 404. One request per connection,
// each read within kReadTimeout.
//
// Runs one thread of its own between Start and Stop; the callbacks are called on it.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace qf {

class AdminServer {
 public:
  static constexpr std::chrono::seconds kReadTimeout{5};

  AdminServer(std::function<bool()> healthy, std::function<std::string()> metrics);
  ~AdminServer();  // as Stop
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // The error says why the address cannot be opened.
  std::error_code Start(const std::string& address, unsigned short port);
  unsigned short Port() const;
  // Closes every connection and joins the thread. Later calls do nothing.
  void Stop();

 private:
  void Accept();

  const std::function<bool()> healthy_;
  const std::function<std::string()> metrics_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

}  // namespace qf
