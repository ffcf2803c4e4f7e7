// The running endpoint: the TCP server, the stages of the request path (callback/request_path.h)
// and the bounded workers put together.
//
// Threads: one I/O thread assembles, routes, opens and decides every request and sends every
// answer that needs no outside service, so those never wait behind service work. A service call
// goes to a worker (at most `workers` at once, the rest in arrival order); its answer is sent from
// there. The hooks are called on the I/O thread (settings, events) or on either (the access log).
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "callback/answer.h"
#include "callback/message_actions.h"
#include "callback/message_dispatch.h"
#include "callback/tcp_server.h"
#include "callback/worker_pool.h"

namespace qf {

struct EndpointOptions {
  std::string listenAddress = "0.0.0.0";
  unsigned short port = 80;
  size_t workers = 256;  // service calls handled at once
};

// One line of the access log: never the follower's text.
struct AccessRecord {
  std::string clientAddress;
  std::string_view kind;
  std::string_view sent;
  size_t replyBytes = 0;
  double milliseconds = 0;
};

struct EndpointHooks {
  // Called on the I/O thread at the start of each request: reloads what must be fresh and
  // returns the settings to answer with. Must be quick.
  std::function<EndpointSettings()> settingsForRequest;
  MessageActions* actions = nullptr;                   // required
  EndpointEvents* events = nullptr;                    // optional: the console's views
  std::function<void(const AccessRecord&)> onHandled;  // optional: the access log; any thread
};

class Endpoint {
 public:
  // The hooks and what they point to must outlive the endpoint's Stop.
  Endpoint(EndpointOptions options, EndpointHooks hooks);
  ~Endpoint();  // Stop with no grace
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Opens the port and starts the I/O thread; the error says why the port cannot be opened.
  std::error_code Start();
  unsigned short Port() const { return server_.Port(); }

  // Stops accepting and gives the requests in progress up to `grace` in all to be answered and
  // their answers to leave. When the grace runs out, the services are told to give up
  // (MessageActions::GiveUp), so every worker ends promptly with the empty reply. Then every
  // connection is closed and the I/O thread and the workers are joined: once Stop returns no
  // thread of the endpoint runs and no hook is called again. True when everything was answered
  // within the grace. Call from one thread, not from a hook; later calls do nothing.
  bool Stop(std::chrono::milliseconds grace);

 private:
  using Clock = std::chrono::steady_clock;

  void OnRequest(const std::string& clientAddress, std::string request);
  void AnswerOnWorker(const std::string& clientAddress, const ServiceCall& call,
                      Clock::time_point started);
  // Seals, adds the head, sends and logs.
  void Send(const std::string& clientAddress, const Answer& answer, Clock::time_point started);

  const EndpointOptions options_;
  const EndpointHooks hooks_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  TcpServer server_;
  WorkerPool pool_;
  std::thread ioThread_;
  bool stopped_ = false;
};

}  // namespace qf
