// The operator's endpoints, on an address of their own (keep it off the public port):
//   GET /healthz       200 "ok" when the endpoint's loop answers a probe within kHealthWait; 503
//                      otherwise (a loop that stalls is unhealthy, and a load balancer can take
//                      the instance out), and 503 "no Token" while no Token is set; a
//                      healthy instance that works alone says why on a second line ("redis
//                      refused the password: this instance goes on alone")
//   GET /metrics       the text `metrics` gives, in Prometheus' text format
//   GET /callback-ips  WeChat's callback addresses as nginx lines ("allow ADDR;" each, then
//                      "deny all;"); 503 while no list has been fetched
//   GET /status        the operator's page (HTML); with "?format=json", the same as JSON
// and 404 for anything else. With a password, every request but /healthz without the right
// credentials gets 401 (app/admin_access.h).
//
// A second TcpServer (intake/tcp_server.h) with this small handler: accepting, deadlines and
// request assembly are the endpoint's own. It runs a loop and thread of its own between Start
// and Stop; the handlers are called on that thread, and the probe's answer may come from any
// thread.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "intake/tcp_server.h"

namespace qf {

class AdminServer {
 public:
  static constexpr std::chrono::seconds kHealthWait{1};

  // Asks the endpoint whether it is healthy: `answered` is to be called once its loop runs it
  // (from any thread), or never.
  using Probe = std::function<void(std::function<void()> answered)>;

  struct Handlers {
    Probe probe;
    std::function<std::string()> metrics;
    std::function<bool()> tokenSet;  // optional: without it the Token is taken as set
    // Optional: WeChat's callback addresses ("a.b.c.d" or "a.b.c.d/n"), nothing while no list has
    // been fetched; without it, never.
    std::function<std::optional<std::vector<std::string>>()> callbackIps;
    // Optional: the status page, as JSON when `json`, else HTML; without it, 404.
    std::function<std::string(bool json)> status;
    std::string password;  // "": no credentials asked for
    // Optional: what a healthy instance adds below "ok" (Redis refused the password...), or "".
    std::function<std::string()> healthNote = {};
  };

  explicit AdminServer(Handlers handlers);
  ~AdminServer();  // as Stop
  AdminServer(const AdminServer&) = delete;
  AdminServer& operator=(const AdminServer&) = delete;

  // The error says why the address cannot be opened.
  std::error_code Start(const std::string& address, unsigned short port);
  unsigned short Port() const { return server_.Port(); }
  // Closes every connection and joins the thread. Later calls do nothing. Call it before what
  // the probe reaches goes.
  void Stop();

 private:
  void OnRequest(TcpServer::ReplySlot slot, const std::string& request);
  // `head`: a HEAD request, answered without the body.
  void AnswerHealth(TcpServer::ReplySlot slot, bool head);

  void AnswerCallbackIps(TcpServer::ReplySlot slot);

  const Handlers handlers_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  TcpServer server_;
  std::thread thread_;
};

}  // namespace qf
