// What the endpoint is started with: its options (the port, the workers, WeChat's timing) and the
// hooks through which it reaches the program (settings, actions, the observer, what instances
// share, late replies, the typing indicator, the operator's commands). Read by the endpoint and
// by the journey of each message (delivery/journey.h); the program fills them once.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "callback/answer.h"
#include "callback/call_budget.h"
#include "callback/endpoint_observer.h"
#include "callback/message_actions.h"
#include "callback/message_dispatch.h"
#include "delivery/delivery_ledger.h"
#include "delivery/follower_hints.h"
#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"
#include "delivery/late_send.h"
#include "delivery/loop_searches.h"

namespace qf {

inline constexpr size_t kBlockingWorkers = 256;

struct EndpointOptions {
  std::string listenAddress = "0.0.0.0";
  unsigned short port = 80;
  // Movie searches worked on at once on the loop; further ones wait their turn within their
  // budget. The service calls that block (a coupon lookup, a command) have up to
  // min(workers, kBlockingWorkers) threads.
  size_t workers = 4096;
  // WeChat's timing: it waits 5 s for each delivery and delivers three times, about 5 s apart.
  // Tests shorten them.
  std::chrono::milliseconds messageBudget{60000};     // a message's work, from its first delivery
  std::chrono::milliseconds lastDeliveryAfter{9000};  // a delivery this late is the last
  std::chrono::milliseconds lastDeliveryWait{4500};   // how long the last one waits
  // Stopping with a shared record, work still going on this long after its message first came is
  // handed over to another instance (WeChat waits 5 s for a delivery: this leaves the other
  // instance two seconds of it).
  std::chrono::milliseconds handOverAfter{3000};
};

struct EndpointHooks {
  // Called on the I/O thread at the start of each request: the settings to answer with. Must be
  // quick and must not touch a file.
  std::function<std::shared_ptr<const EndpointSettings>()> settingsForRequest;
  MessageActions* actions = nullptr;  // required
  // Optional: the movie search's services as coroutines on the loop; with them a search waits
  // there without a thread, at most `workers` at once. Without them it runs on a worker.
  LoopSearches* loopSearches = nullptr;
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
  // Optional, likewise: makes what remembers which followers had the hint for unreadable messages;
  // without it, remembered in this process.
  std::function<std::unique_ptr<FollowerHints>(asio::io_context&)> makeFollowerHints;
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
  // Optional: the endpoint's loop is about to run (called in Start, before it does), and it is
  // about to end (called on the loop's thread in Stop, once no worker runs, while it still
  // answers): what the program puts on the loop comes and goes with these (its outside requests).
  std::function<void(asio::io_context&)> loopStarts;
  std::function<void()> loopEnds;
  // Optional: carries out the operator's chat command and gives the text to answer it with (code
  // page 936). On a worker; may touch files and Redis.
  std::function<Text(const OperatorCommand&)> runCommand;
};

}  // namespace qf
