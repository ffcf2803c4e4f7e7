// The running endpoint: the TCP server, the stages of the request path (callback/request_path.h),
// the journey of each message after them (delivery/journey.h) and the bounded workers put
// together.
//
// Threads: one I/O thread assembles, routes, opens and decides every request and sends every
// answer that needs no outside service, so those never wait behind service work. A movie search
// runs on that loop too, its requests waiting there without a thread (at most `workers` at once,
// the rest in arrival order); a service call that blocks goes to a worker. Either happens once per
// message: a repeated delivery of a message being answered waits for that answer, and is
// answered the moment it is ready; the journey says the steps. No message's work runs past the
// message budget (60 s) after its first delivery. The hooks (delivery/endpoint_hooks.h) are
// called on the I/O thread (settings, the observer's events) or on either (late replies and what
// they report).
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include "delivery/budget_book.h"
#include "delivery/endpoint_hooks.h"
#include "delivery/journey.h"
#include "delivery/seen_queries.h"
#include "intake/tcp_server.h"
#include "intake/worker_pool.h"
#include "loop/one_shot_timer.h"

namespace qf {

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
  // Any thread: connections open now, and requests received whole and not answered yet.
  size_t OpenConnections() { return server_.ConnectionCount(); }
  size_t AnswersInProgress() const { return server_.PendingAnswers(); }
  // Any thread: `answered` is called on the I/O thread once it gets to it (never after Stop), so
  // that a health check sees a loop that stalls.
  void Probe(std::function<void()> answered) { asio::post(io_, std::move(answered)); }

  // Stops accepting and gives the requests in progress up to `grace` in all to be answered and
  // their answers to leave. When the grace runs out, every service call's budget is abandoned,
  // so every worker ends promptly; what it had is not an answer: the deliveries of its message
  // are closed without a response (logged as "released, no response"), so that WeChat delivers
  // it again, and the ledger lets another instance take it over. Then every connection is closed
  // and the I/O thread and the workers are joined: once Stop returns no thread of the endpoint
  // runs and no hook is called again. True when everything was answered within the grace. Call
  // from one thread, not from a hook; later calls do nothing.
  //
  // When another instance can take the work over (the record is shared), work still going on
  // EndpointOptions::handOverAfter after its message first came is given up at once, within the
  // grace: WeChat still waits for that delivery, and a proxy in front can hand it to the other
  // instance in the same exchange. Work past WeChat's last delivery (a late reply) keeps the
  // grace.
  bool Stop(std::chrono::milliseconds grace);

 private:
  using Clock = std::chrono::steady_clock;
  // After the grace, how long the stop waits for the work cut short to be released.
  static constexpr std::chrono::seconds kReleaseWait{1};
  // How often what outlives the requests is looked through for what has expired.
  static constexpr std::chrono::seconds kSweepEvery{5};

  void OnRequest(TcpServer::ReplySlot slot, std::string request);
  // While stopping with a shared record: gives up the work whose message came handOverAfter ago.
  void HandOverLateWork();
  // Every kSweepEvery on the I/O thread.
  void Sweep();

  const EndpointOptions options_;
  const EndpointHooks hooks_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  WorkerPool pool_;
  BudgetBook budgets_;
  std::atomic<bool> stopping_{false};  // set by Stop before any budget is abandoned
  Journey journey_;                    // the I/O thread only
  SeenQueries seenQueries_;            // the I/O thread only
  const bool sharesWork_;              // another instance can take work over
  TcpServer server_;
  OneShotTimer sweepTimer_;  // the I/O thread only
  std::thread ioThread_;
  bool stopped_ = false;
};

}  // namespace qf
