// The running endpoint: the TCP server, the stages of the request path (callback/request_path.h),
// the record of repeated deliveries and the bounded workers put together.
//
// Threads: one I/O thread assembles, routes, opens and decides every request and sends every
// answer that needs no outside service, so those never wait behind service work. A service call
// goes to a worker (at most `workers` at once, the rest in arrival order), once per message: a
// repeated delivery of a message being answered waits for that answer without a worker, and is
// answered the moment it is ready (DeliveryRecord, on the I/O thread; its ledger answers by
// callback, so the I/O thread never waits on another instance's record either). A movie search
// is answered from the cache of titles when it can, and otherwise joins the one search of its
// title (a second DeliveryRecord, over a ledger of its own), whose list every follower asking
// meanwhile gets, each in a reply of their own. WeChat's last
// delivery, 9 s or more after the first, gets the empty reply 4.5 s after it arrived if the answer
// is not ready by then, and the answer goes out as a late reply when it comes
// (EndpointHooks::sendLate). Without late replies, that delivery gets `pending_reply` instead and
// the answer is kept for the follower's next text (delivery/kept_answers.h), which takes it as
// its reply; with no `pending_reply` either, the work is abandoned then. No message's work
// runs past the message budget (60 s) after its first delivery. The hooks are called on the I/O
// thread (settings, the observer's events) or on either (late replies and what they report).
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "callback/answer.h"
#include "callback/call_budget.h"
#include "callback/endpoint_observer.h"
#include "callback/message_actions.h"
#include "callback/message_dispatch.h"
#include "delivery/delivery_ledger.h"
#include "delivery/delivery_record.h"
#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"
#include "delivery/last_delivery.h"
#include "delivery/late_send.h"
#include "delivery/search_cache.h"
#include "intake/one_shot_timer.h"
#include "intake/tcp_server.h"
#include "intake/worker_pool.h"

namespace qf {

struct EndpointOptions {
  std::string listenAddress = "0.0.0.0";
  unsigned short port = 80;
  size_t workers = 256;  // service calls handled at once
  // WeChat's timing: it waits 5 s for each delivery and delivers three times, about 5 s apart.
  // Tests shorten them.
  std::chrono::milliseconds messageBudget{60000};     // a message's work, from its first delivery
  std::chrono::milliseconds lastDeliveryAfter{9000};  // a delivery this late is the last
  std::chrono::milliseconds lastDeliveryWait{4500};   // how long the last one waits
};

struct EndpointHooks {
  // Called on the I/O thread at the start of each request: the settings to answer with. Must be
  // quick and must not touch a file.
  std::function<std::shared_ptr<const EndpointSettings>()> settingsForRequest;
  MessageActions* actions = nullptr;  // required
  // Optional: told of every request, repeated delivery and late reply
  // (callback/endpoint_observer.h).
  EndpointObserver* observer = nullptr;
  // Optional: makes a ledger through which instances share a record, on the endpoint's
  // io_context (called in the constructor, once for each record: `space` "" for the deliveries,
  // "title:" for the searches of titles); without it, or when it gives null, nothing is shared.
  std::function<std::unique_ptr<DeliveryLedger>(asio::io_context&, std::string_view space)>
      makeLedger;
  // Optional, likewise: makes what counts each follower's work; without it, counted in this
  // process.
  std::function<std::unique_ptr<FollowerLimit>(asio::io_context&)> makeFollowerLimit;
  // Optional, likewise: makes where answers are kept for followers' next texts; without it, kept
  // in this process.
  std::function<std::unique_ptr<KeptAnswers>(asio::io_context&)> makeKeptAnswers;
  // Optional: sends an answer that missed WeChat's last delivery to the follower as a
  // customer-service message, and says what became of it (kUnavailable: the answer is kept for
  // the follower's next text when `pending_reply` is set). On a worker; may block within the
  // budget.
  std::function<LateSend(const InboundMessage&, const Answer&, CallBudget&)> sendLate;
  // Optional: shows WeChat's typing indicator to the sender of a message whose last delivery got
  // the empty reply while its answer will go out late. On a worker, within the budget.
  std::function<void(const InboundMessage&, CallBudget&)> sendTyping;
  // Optional: carries out the operator's chat command and gives the text to answer it with (code
  // page 936). On a worker; may touch files and Redis.
  std::function<Text(const OperatorCommand&)> runCommand;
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
  bool Stop(std::chrono::milliseconds grace);

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kTypingBudget{5};
  // After the grace, how long the stop waits for the work cut short to be released.
  static constexpr std::chrono::seconds kReleaseWait{1};
  // How often a follower's text looks again for the answer on its way to them.
  static constexpr std::chrono::milliseconds kKeptLookEvery{250};
  // How often what outlives the requests is looked through for what has expired.
  static constexpr std::chrono::seconds kSweepEvery{5};

  // One delivery waiting for its answer: where the reply goes, how it must leave, when it came,
  // and whom it is logged for.
  struct Delivery {
    TcpServer::ReplySlot slot;
    Sealing sealing;
    Clock::time_point arrived;
    std::string client;            // the client the request speaks for (behind a proxy too)
    bool unlistedAddress = false;  // counted as "unlisted address" whatever it is answered
  };
  using SettingsPointer = std::shared_ptr<const EndpointSettings>;

  void OnRequest(TcpServer::ReplySlot slot, std::string request);
  // A delivery whose answer needs a service, or a text: joins the message's record, and works on
  // it when it is the first delivery.
  void Ask(Delivery delivery, ServiceCall call, const SettingsPointer& settings);
  // Whether an answer that missed WeChat's last delivery would go out as a late reply now.
  bool LateRepliesOn(const EndpointSettings& settings) const;
  // The first delivery of a text: the answer kept for the follower, when there is one (waited
  // for while it is on its way); else admitted.
  void PickUp(const std::string& name, ServiceCall call, const SettingsPointer& settings,
              Clock::time_point arrived);
  // Counted against the follower's limit, then worked on or told so.
  void Admit(const std::string& name, ServiceCall call, const SettingsPointer& settings,
             Clock::time_point arrived);
  // A message whose answer needs no service: settled at once.
  void Answered(const std::string& name, const InboundMessage& message, const Answer& answer,
                Clock::time_point arrived);
  // A movie search asks the cache and joins its title's search; any other service call goes to
  // a worker.
  void StartWork(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                 Clock::time_point arrived);
  // The answer of a search message from the cache, or from the one search of its title, here or
  // on another instance (`titles_`).
  void SearchTitle(const std::string& name, ServiceCall call, const SearchCacheSettings& cache,
                   const std::shared_ptr<CallBudget>& budget);
  // The first follower asking for a title: the title's search goes to a worker.
  void StartTitleSearch(const std::string& titleName, const Text& title,
                        const SearchCacheSettings& cache);
  // A title's search ended (`found`: its list, whether found, and whether it failed).
  void OnTitleSearched(const std::string& name, const ServiceCall& call,
                       const SearchCacheSettings& cache, const std::shared_ptr<CallBudget>& budget,
                       const Answer& found, bool joined);
  // The message's answer is ready: settled in the record, and given on when it missed WeChat's
  // last delivery.
  void Finish(const std::string& name, const InboundMessage& message, const Answer& answer,
              const std::shared_ptr<CallBudget>& budget);
  // An answer that missed WeChat's last delivery: sent late (on a worker) while late replies
  // are on, else kept for the follower's next text when `pending_reply` is set, else dropped.
  void AfterLastDelivery(const std::string& name, const InboundMessage& message,
                         const Answer& answer, const std::shared_ptr<CallBudget>& budget);
  // Whether it was kept (else the follower's entry for the message goes).
  bool KeepForNextText(const std::string& name, const InboundMessage& message, MissedAnswer fate,
                       const Text& content);
  // On a worker.
  void SendLate(const std::string& name, const InboundMessage& message, const Answer& answer,
                const std::shared_ptr<CallBudget>& budget);
  // The stop cut the message's work short: its deliveries are closed without a response.
  void Release(const std::string& name, const InboundMessage& message);
  // The budgets of work in progress, by name (messages and titles), for the stop to abandon.
  void Remember(const std::string& name, const std::shared_ptr<CallBudget>& budget);
  void Forget(const std::string& name);
  // Every kSweepEvery on the I/O thread: what followers left behind goes, even with nobody
  // writing.
  void Sweep();
  // Copies, so that a budget is abandoned without budgetsMutex_ held (its callbacks call out).
  std::shared_ptr<CallBudget> BudgetOf(const std::string& name);
  std::vector<std::shared_ptr<CallBudget>> Budgets();
  bool WorkLeft();
  void TellSearchCache(SearchCacheResult result);
  // A search message's title, and the list found for it ("" for none).
  void TellTitle(const Text& title, const Text& list);
  // WeChat's last delivery: if the answer is not there within the wait, the empty reply (or
  // `pending_reply`, while the answer is to be kept for the follower's next text).
  void WaitAsLastDelivery(Delivery delivery, const std::string& name, std::uint64_t ticket,
                          const InboundMessage& message);
  // After the empty reply to the last delivery, while the answer will go out late: WeChat's
  // typing indicator for the follower, from a worker.
  void ShowTyping(InboundMessage message);
  // Seals, adds the head, sends and logs.
  void Send(Delivery& delivery, const Answer& answer);

  const EndpointOptions options_;
  const EndpointHooks hooks_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  const std::unique_ptr<DeliveryLedger> ledger_;
  DeliveryRecord record_;  // the I/O thread only
  const std::unique_ptr<DeliveryLedger> titleLedger_;
  // One search per title for every follower asking while it runs (the I/O thread only). Its
  // answers are kept by `cache_`, and by the ledger for other instances as long as the cache
  // would keep them.
  DeliveryRecord titles_;
  SearchCache cache_;                                   // the I/O thread only
  const std::unique_ptr<FollowerLimit> followerLimit_;  // the I/O thread only
  const std::unique_ptr<KeptAnswers> kept_;             // the I/O thread only
  TcpServer server_;
  WorkerPool pool_;
  OneShotTimer sweepTimer_;  // the I/O thread only
  std::thread ioThread_;
  bool stopped_ = false;
  std::atomic<bool> stopping_{false};  // set by Stop before any budget is abandoned
  std::mutex budgetsMutex_;
  // Guarded by budgetsMutex_: the budget of every message and title being worked on, by name.
  std::unordered_map<std::string, std::shared_ptr<CallBudget>> budgets_;
};

}  // namespace qf
