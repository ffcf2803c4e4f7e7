#include "callback/endpoint.h"

#include <ctime>
#include <exception>

#include <future>

#include "callback/address_ranges.h"
#include "callback/private_name.h"
#include "callback/reply_sealing.h"
#include "callback/request_path.h"

namespace qf {
namespace {

// One request that fails unexpectedly (a library error, memory exhausted) must not take the
// endpoint down with it, nor leave WeChat waiting: it gets the empty reply.
const Answer kFailedAnswer{Text(), false, Kind::kRequest, Outcome::kFailed};
// WeChat's last delivery, given the empty reply so that the follower never sees its error prompt.
const Answer kNotReadyAnswer{Text(), false, Kind::kRepeatedDelivery, Outcome::kNotReady};

std::unique_ptr<DeliveryLedger> LedgerFor(const EndpointHooks& hooks, asio::io_context& io) {
  if (hooks.makeLedger) {
    if (std::unique_ptr<DeliveryLedger> ledger = hooks.makeLedger(io)) return ledger;
  }
  return std::make_unique<LocalLedger>();
}

std::unique_ptr<FollowerLimit> FollowerLimitFor(const EndpointHooks& hooks, asio::io_context& io) {
  if (hooks.makeFollowerLimit) {
    if (std::unique_ptr<FollowerLimit> limit = hooks.makeFollowerLimit(io)) return limit;
  }
  return std::make_unique<LocalFollowerLimit>();
}

}  // namespace

Endpoint::Endpoint(EndpointOptions options, EndpointHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      work_(asio::make_work_guard(io_)),
      ledger_(LedgerFor(hooks_, io_)),
      record_(io_, *ledger_),
      followerLimit_(FollowerLimitFor(hooks_, io_)),
      server_(io_, [this](TcpServer::ReplySlot slot,
                          std::string request) { OnRequest(std::move(slot), std::move(request)); }),
      pool_(options_.workers) {}

Endpoint::~Endpoint() { Stop(std::chrono::milliseconds(0)); }

std::error_code Endpoint::Start() {
  if (std::error_code error = server_.Listen(options_.listenAddress, options_.port)) return error;
  ioThread_ = std::thread([this] { io_.run(); });
  return {};
}

void Endpoint::OnRequest(TcpServer::ReplySlot slot, std::string request) {
  std::string peer = slot.clientAddress();
  Delivery delivery{std::move(slot), {}, Clock::now(), std::move(peer), false};
  // The request text ends at its first zero byte, whatever follows.
  request.resize(std::min(request.size(), request.find('\0')));
  Decision decision;
  SettingsPointer settings;
  try {
    settings = hooks_.settingsForRequest();
    delivery.client = ClientAddressOf(request, delivery.client, settings->trustedProxies);
    decision =
        DecideRequest(request, delivery.client, *settings, hooks_.observer, std::time(nullptr));
  } catch (const std::exception&) {
    decision = {kFailedAnswer, std::nullopt, {}};
  }
  delivery.sealing = std::move(decision.sealing);
  delivery.unlistedAddress = decision.unlistedAddress;
  if (decision.answer) return Send(delivery, *decision.answer);
  Ask(std::move(delivery), std::move(*decision.call), settings);
}

void Endpoint::Ask(Delivery delivery, ServiceCall call, const SettingsPointer& settings) {
  const bool lateReplies = settings->lateReplies && static_cast<bool>(hooks_.sendLate);
  const std::string key = DeliveryKeyOf(call.message);
  const Clock::time_point arrived = delivery.arrived;
  // The waiter holds the delivery's slot; the last-delivery wait holds a copy, and whichever
  // sends first is the one the connection takes.
  Delivery forLastWait = delivery;
  record_.Arrive(
      key, arrived,
      // Each delivery seals the shared answer its own way (safe mode draws fresh random bytes).
      [this, delivery = std::move(delivery)](const Answer& answer, bool repeated) mutable {
        Send(delivery, answer);
        if (!repeated || hooks_.observer == nullptr || answer.outcome == Outcome::kReleased) return;
        hooks_.observer->OnRepeatedDelivery(answer.outcome == Outcome::kUnansweredElsewhere
                                                ? RepeatedDeliveryEnd::kNotReady
                                                : RepeatedDeliveryEnd::kJoined);
      },
      // Called once when the record knows who works on the message, and (a copy) once more if
      // the work comes to this instance later (Arrival::takenOver).
      [this, forLastWait = std::move(forLastWait), call = std::move(call), settings,
       lateReplies](const DeliveryRecord::Arrival& arrival) mutable {
        const bool last = !arrival.takenOver &&
                          forLastWait.arrived - arrival.firstArrival >= options_.lastDeliveryAfter;
        if (last) {
          WaitAsLastDelivery(std::move(forLastWait), arrival.name, arrival.ticket, lateReplies,
                             call.message);
        }
        // Work taken over from another instance keeps the budget of the message's first arrival.
        if (arrival.first) {
          Admit(arrival.name, std::move(call), settings, lateReplies, arrival.firstArrival);
        }
      });
}

void Endpoint::Admit(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                     bool lateReplies, Clock::time_point arrived) {
  if (settings->followerPerMinute == 0) {
    return StartWork(name, std::move(call), lateReplies, arrived);
  }
  const InboundMessage& m = call.message;
  // The account is part of the follower's name: ids are only unique within an account.
  const std::string follower =
      PrivateNameOf(std::to_string(m.toUserName.size()) + ":" + m.toUserName + m.fromUserName);
  followerLimit_->Count(
      follower, name, settings->followerPerMinute,
      [this, name, call = std::move(call), settings, lateReplies,
       arrived](FollowerLimit::Verdict verdict) mutable {
        if (verdict == FollowerLimit::Verdict::kAllowed) {
          return StartWork(name, std::move(call), lateReplies, arrived);
        }
        const Text& tell = verdict == FollowerLimit::Verdict::kTell ? settings->limitReply : Text();
        record_.Settle(name, LimitedAnswer(call.message, tell), Clock::now(), [](bool) {});
      });
}

void Endpoint::StartWork(const std::string& name, ServiceCall call, bool lateReplies,
                         Clock::time_point arrived) {
  auto budget = std::make_shared<CallBudget>(arrived + options_.messageBudget);
  {
    std::lock_guard lock(budgetsMutex_);
    budgets_[name] = budget;
  }
  const bool taken = pool_.Submit([this, name, call = std::move(call), lateReplies, budget] {
    Work(name, call, lateReplies, budget);
  });
  if (!taken) {  // stopping: another instance, or WeChat's next delivery, is to do it
    {
      std::lock_guard lock(budgetsMutex_);
      budgets_.erase(name);
    }
    record_.Release(name, [] {});
  }
}

void Endpoint::Work(const std::string& name, const ServiceCall& call, bool lateReplies,
                    const std::shared_ptr<CallBudget>& budget) {
  Answer answer;
  try {
    answer = Complete(call, *hooks_.actions, *budget);
  } catch (const std::exception&) {
    answer = kFailedAnswer;
  }
  if (stopping_ && budget->abandoned()) {
    // Cut short by the stop, the answer is what a failed service gives, not the message's: it is
    // not given to anyone, and the message is left to another instance or WeChat's next delivery.
    ReleaseAndWait(name);
    std::lock_guard lock(budgetsMutex_);
    budgets_.erase(name);
    return;
  }
  const bool missedTheLastDelivery = SettleAndWait(name, answer);
  if (missedTheLastDelivery && lateReplies && !answer.reply.empty() && !budget->abandoned()) {
    bool sent = false;
    try {
      sent = hooks_.sendLate(call.message, answer, *budget);
    } catch (const std::exception&) {
      // The follower goes without the late reply; the endpoint goes on.
    }
    if (hooks_.observer) {
      hooks_.observer->OnLateReply(sent ? LateReplyEnd::kSent : LateReplyEnd::kFailed);
    }
  }
  std::lock_guard lock(budgetsMutex_);
  budgets_.erase(name);
}

bool Endpoint::SettleAndWait(const std::string& name, const Answer& answer) {
  // The ledger answers every call within its bound, and the I/O thread runs until the workers
  // are joined (Stop), so this wait ends.
  std::promise<bool> missed;
  std::future<bool> result = missed.get_future();
  asio::post(io_, [this, &name, &answer, &missed] {
    record_.Settle(name, answer, Clock::now(),
                   [&missed](bool gaveUp) { missed.set_value(gaveUp); });
  });
  return result.get();
}

void Endpoint::ReleaseAndWait(const std::string& name) {
  std::promise<void> released;
  std::future<void> result = released.get_future();
  asio::post(io_, [this, &name, &released] {
    record_.Release(name, [&released] { released.set_value(); });
  });
  result.wait();
}

void Endpoint::WaitAsLastDelivery(Delivery delivery, const std::string& name, std::uint64_t ticket,
                                  bool lateReplies, const InboundMessage& message) {
  auto timer =
      std::make_shared<asio::steady_timer>(io_, delivery.arrived + options_.lastDeliveryWait);
  timer->async_wait([this, timer, delivery = std::move(delivery), name, ticket, lateReplies,
                     message](std::error_code error) mutable {
    if (error) return;  // stopping
    record_.GiveUp(name, ticket,
                   [this, delivery = std::move(delivery), name, lateReplies,
                    message = std::move(message)](bool gaveUp) mutable {
                     if (!gaveUp) return;  // answered in time
                     Send(delivery, kNotReadyAnswer);
                     if (hooks_.observer) {
                       hooks_.observer->OnRepeatedDelivery(RepeatedDeliveryEnd::kNotReady);
                     }
                     if (lateReplies) return ShowTyping(std::move(message));
                     if (hooks_.observer) hooks_.observer->OnLateReply(LateReplyEnd::kDropped);
                     // Nobody is left to receive the answer: the work stops here.
                     std::lock_guard lock(budgetsMutex_);
                     const auto it = budgets_.find(name);
                     if (it != budgets_.end()) it->second->Abandon();
                   });
  });
}

void Endpoint::ShowTyping(InboundMessage message) {
  if (!hooks_.sendTyping) return;
  // A sign of life for the follower while the answer is still coming; it is worth nothing once
  // WeChat's next prompt would show, so it gets a short budget of its own.
  pool_.Submit([this, message = std::move(message)] {
    CallBudget budget(Clock::now() + kTypingBudget);
    try {
      hooks_.sendTyping(message, budget);
    } catch (const std::exception&) {
      // The follower goes without the indicator; the answer still comes.
    }
  });
}

void Endpoint::Send(Delivery& delivery, const Answer& answer) {
  Bytes response;
  try {
    // Released: no response at all (not even the head), so that WeChat delivers it again.
    if (answer.outcome != Outcome::kReleased) {
      response = BuildResponse(answer, delivery.sealing, std::time(nullptr));
    }
  } catch (const std::exception&) {
    response = BuildResponse(kFailedAnswer, delivery.sealing, std::time(nullptr));
  }
  const size_t replyBytes = response.size();
  // A client that has gone (WeChat stops waiting after 5 s) is logged all the same.
  delivery.slot.SendAndClose(std::move(response));
  if (hooks_.observer) {
    const std::chrono::duration<double, std::milli> took = Clock::now() - delivery.arrived;
    hooks_.observer->OnAnswered({delivery.client, answer.kind, answer.outcome, replyBytes,
                                 took.count(), delivery.unlistedAddress});
  }
}

bool Endpoint::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  const Clock::time_point deadline = Clock::now() + grace;
  stopping_ = true;
  server_.StopAccepting();
  bool finished = pool_.WaitUntilIdle(deadline);
  if (ioThread_.joinable()) {
    // Let the last answers leave, and their clients close, before every connection is closed.
    while (finished && server_.PendingAnswers() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!finished) {
    std::lock_guard lock(budgetsMutex_);
    for (auto& [key, budget] : budgets_) budget->Abandon();
  }
  pool_.Join();  // prompt: the budgets are abandoned
  if (ioThread_.joinable()) {
    server_.CloseAll();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    ioThread_.join();
  }
  return finished;
}

}  // namespace qf
