#include "delivery/endpoint.h"

#include <ctime>
#include <exception>

#include "callback/address_ranges.h"
#include "callback/reply_sealing.h"
#include "callback/request_path.h"
#include "delivery/last_delivery.h"
#include "delivery/private_name.h"
#include "delivery/title_search.h"

namespace qf {
namespace {

// One request that fails unexpectedly (a library error, memory exhausted) must not take the
// endpoint down with it, nor leave WeChat waiting: it gets the empty reply.
const Answer kFailedAnswer{Text(), false, Kind::kRequest, Outcome::kFailed};

// Looks every 5 ms until `done` holds or `until` has passed; whether it holds.
template <typename Done>
bool PollUntil(const Done& done, std::chrono::steady_clock::time_point until) {
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::unique_ptr<DeliveryLedger> LedgerFor(const EndpointHooks& hooks, asio::io_context& io,
                                          std::string_view space) {
  if (hooks.makeLedger) {
    if (std::unique_ptr<DeliveryLedger> ledger = hooks.makeLedger(io, space)) return ledger;
  }
  return std::make_unique<LocalLedger>();
}

std::unique_ptr<FollowerLimit> FollowerLimitFor(const EndpointHooks& hooks, asio::io_context& io) {
  if (hooks.makeFollowerLimit) {
    if (std::unique_ptr<FollowerLimit> limit = hooks.makeFollowerLimit(io)) return limit;
  }
  return std::make_unique<LocalFollowerLimit>();
}

std::unique_ptr<KeptAnswers> KeptAnswersFor(const EndpointHooks& hooks, asio::io_context& io) {
  if (hooks.makeKeptAnswers) {
    if (std::unique_ptr<KeptAnswers> kept = hooks.makeKeptAnswers(io)) return kept;
  }
  return std::make_unique<LocalKeptAnswers>();
}

// The follower a message is from, by a name that never shows the id. The account is part of it:
// ids are only unique within an account.
std::string FollowerOf(const InboundMessage& m) {
  return PrivateNameOf(std::to_string(m.toUserName.size()) + ":" + m.toUserName + m.fromUserName);
}

}  // namespace

Endpoint::Endpoint(EndpointOptions options, EndpointHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      work_(asio::make_work_guard(io_)),
      ledger_(LedgerFor(hooks_, io_, "")),
      record_(io_, *ledger_),
      titleLedger_(LedgerFor(hooks_, io_, "title:")),
      // A title's answer reaches the followers waiting for it and goes to the cache; the record
      // keeps nothing of its own.
      titles_(io_, *titleLedger_, DeliveryRecord::kAnswerKept, std::chrono::milliseconds(0)),
      followerLimit_(FollowerLimitFor(hooks_, io_)),
      kept_(KeptAnswersFor(hooks_, io_)),
      server_(io_, [this](TcpServer::ReplySlot slot,
                          std::string request) { OnRequest(std::move(slot), std::move(request)); }),
      pool_(options_.workers),
      sweepTimer_(io_) {}

Endpoint::~Endpoint() { Stop(std::chrono::milliseconds(0)); }

std::error_code Endpoint::Start() {
  if (std::error_code error = server_.Listen(options_.listenAddress, options_.port)) return error;
  Sweep();
  ioThread_ = std::thread([this] { io_.run(); });
  return {};
}

void Endpoint::Sweep() {
  followerLimit_->Sweep();
  sweepTimer_.After(kSweepEvery, [this] { Sweep(); });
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
      [this, forLastWait = std::move(forLastWait), call = std::move(call),
       settings](const DeliveryRecord::Arrival& arrival) mutable {
        const bool last = !arrival.takenOver &&
                          forLastWait.arrived - arrival.firstArrival >= options_.lastDeliveryAfter;
        if (last) {
          WaitAsLastDelivery(std::move(forLastWait), arrival.name, arrival.ticket, call.message);
        }
        // Work taken over from another instance keeps the budget of the message's first arrival.
        if (arrival.first) PickUp(arrival.name, std::move(call), settings, arrival.firstArrival);
      });
}

bool Endpoint::LateRepliesOn(const EndpointSettings& settings) const {
  return settings.lateReplies && static_cast<bool>(hooks_.sendLate) &&
         std::chrono::system_clock::now() >= settings.lateRepliesOffUntil;
}

void Endpoint::PickUp(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                      Clock::time_point arrived) {
  if (settings->pendingReply.empty() || call.message.msgType != "text" ||
      std::holds_alternative<CommandCall>(call.what)) {
    return Admit(name, std::move(call), settings, arrived);
  }
  const std::string follower = FollowerOf(call.message);
  kept_->Take(follower, [this, name, call = std::move(call), settings,
                         arrived](KeptAnswers::Taken taken) mutable {
    switch (taken.state) {
      case KeptAnswers::Taken::State::kAnswer:
        if (hooks_.observer) hooks_.observer->OnLateReply(LateReplyEnd::kPickedUp);
        return Answered(name, call.message, TextAnswer(call.message, taken.answer), arrived);
      case KeptAnswers::Taken::State::kOnItsWay:
        // The follower wrote again while the answer to their last message is being worked on:
        // this text waits for it, as a repeated delivery would, within its own budget.
        if (!stopping_ && Clock::now() + kKeptLookEvery < arrived + options_.messageBudget) {
          auto timer = std::make_shared<asio::steady_timer>(io_, kKeptLookEvery);
          return timer->async_wait([this, timer, name, call = std::move(call), settings,
                                    arrived](std::error_code error) mutable {
            if (!error) PickUp(name, std::move(call), settings, arrived);
          });
        }
        break;
      case KeptAnswers::Taken::State::kNothing:
        break;
    }
    Admit(name, std::move(call), settings, arrived);
  });
}

void Endpoint::Admit(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                     Clock::time_point arrived) {
  if (const auto* answered = std::get_if<AnsweredCall>(&call.what)) {
    return Answered(name, call.message, answered->answer, arrived);
  }
  if (settings->followerPerMinute == 0 || std::holds_alternative<CommandCall>(call.what)) {
    return StartWork(name, std::move(call), settings, arrived);
  }
  const std::string follower = FollowerOf(call.message);
  followerLimit_->Count(
      follower, name, settings->followerPerMinute,
      [this, name, call = std::move(call), settings,
       arrived](FollowerLimit::Verdict verdict) mutable {
        if (verdict == FollowerLimit::Verdict::kAllowed) {
          return StartWork(name, std::move(call), settings, arrived);
        }
        const Text& tell = verdict == FollowerLimit::Verdict::kTell ? settings->limitReply : Text();
        record_.Settle(name, LimitedAnswer(call.message, tell), Clock::now(), [](bool) {});
      });
}

void Endpoint::Answered(const std::string& name, const InboundMessage& message,
                        const Answer& answer, Clock::time_point arrived) {
  auto budget = std::make_shared<CallBudget>(arrived + options_.messageBudget);
  Remember(name, budget);
  Finish(name, message, answer, budget);
}

void Endpoint::StartWork(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                         Clock::time_point arrived) {
  auto budget = std::make_shared<CallBudget>(arrived + options_.messageBudget);
  Remember(name, budget);
  if (std::holds_alternative<MovieSearchCall>(call.what) && settings->cache.found.count() > 0) {
    return SearchTitle(name, std::move(call), settings->cache, budget);
  }
  const InboundMessage message = call.message;
  const bool taken = pool_.Submit([this, name, call = std::move(call), budget] {
    Answer answer;
    try {
      if (const auto* command = std::get_if<CommandCall>(&call.what)) {
        answer = TextAnswer(call.message,
                            hooks_.runCommand ? hooks_.runCommand(command->command) : Text());
      } else if (const auto* search = std::get_if<MovieSearchCall>(&call.what)) {
        // Without the cache, each message searches its title by itself.
        const MovieSearch found = SearchMovies(search->title, *hooks_.actions, *budget);
        TellTitle(search->title, found.list);
        answer = SearchReply(call.message, *search, found.list);
      } else {
        answer = Complete(call, *hooks_.actions, *budget);
      }
    } catch (const std::exception&) {
      answer = kFailedAnswer;
    }
    asio::post(io_, [this, name, message = call.message, answer, budget] {
      Finish(name, message, answer, budget);
    });
  });
  // Stopping: another instance, or WeChat's next delivery, is to do it.
  if (!taken) Release(name, message);
}

void Endpoint::SearchTitle(const std::string& name, ServiceCall call,
                           const SearchCacheSettings& cache,
                           const std::shared_ptr<CallBudget>& budget) {
  const Clock::time_point now = Clock::now();
  const MovieSearchCall& search = std::get<MovieSearchCall>(call.what);
  if (std::optional<Text> list = cache_.Fresh(search.title, cache, now)) {
    TellSearchCache(SearchCacheResult::kHit);
    TellTitle(search.title, *list);
    return Finish(name, call.message, SearchReply(call.message, search, *list), budget);
  }
  // Titles are named apart from messages (whose keys start with a digit).
  const std::string key = "t:" + search.title;
  const Text title = search.title;
  titles_.Arrive(
      key, now,
      [this, name, call = std::move(call), cache, budget](const Answer& found, bool joined) {
        OnTitleSearched(name, call, cache, budget, found, joined);
      },
      // The follower whose message came first searches for everyone; the search is the title's,
      // with a budget of its own, so that no follower's end cuts it short for the others.
      [this, title, cache](const DeliveryRecord::Arrival& arrival) {
        if (arrival.first) StartTitleSearch(arrival.name, title, cache);
      });
}

void Endpoint::StartTitleSearch(const std::string& titleName, const Text& title,
                                const SearchCacheSettings& cache) {
  auto budget = std::make_shared<CallBudget>(Clock::now() + options_.messageBudget);
  Remember(titleName, budget);
  const bool taken = pool_.Submit([this, titleName, title, cache, budget] {
    MovieSearch found;  // failed
    try {
      found = SearchMovies(title, *hooks_.actions, *budget);
    } catch (const std::exception&) {
      // Nothing is known of the title; the waiting followers get what a failure gives.
    }
    asio::post(io_, [this, titleName, found = std::move(found), cache, budget] {
      if (stopping_ && budget->abandoned()) {
        return titles_.Release(titleName, [this, titleName] { Forget(titleName); });
      }
      const SettledSearch settled = SettleSearch(found, cache);
      titles_.Settle(
          titleName, settled.answer, Clock::now(), [this, titleName](bool) { Forget(titleName); },
          settled.keptFor);
    });
  });
  if (!taken) titles_.Release(titleName, [this, titleName] { Forget(titleName); });
}

void Endpoint::OnTitleSearched(const std::string& name, const ServiceCall& call,
                               const SearchCacheSettings& cache,
                               const std::shared_ptr<CallBudget>& budget, const Answer& found,
                               bool joined) {
  // The search was cut short by the stop: the message is left to WeChat's next delivery.
  if (found.outcome == Outcome::kReleased) return Release(name, call.message);
  const Clock::time_point now = Clock::now();
  const MovieSearchCall& search = std::get<MovieSearchCall>(call.what);
  const FollowerList given = ListForFollower(
      found, joined, KnowsTheTitle(found) ? std::nullopt : cache_.Stale(search.title, cache, now));
  if (given.store) cache_.Store(search.title, given.list, cache, now);
  TellSearchCache(given.result);
  TellTitle(search.title, given.list);
  Finish(name, call.message, SearchReply(call.message, search, given.list), budget);
}

void Endpoint::Finish(const std::string& name, const InboundMessage& message, const Answer& answer,
                      const std::shared_ptr<CallBudget>& budget) {
  if (stopping_ && budget->abandoned()) {
    // Cut short by the stop, the answer is what a failed service gives, not the message's: it is
    // not given to anyone, and the message is left to another instance or WeChat's next delivery.
    return Release(name, message);
  }
  record_.Settle(name, answer, Clock::now(),
                 [this, name, message, answer, budget](bool missedTheLastDelivery) {
                   if (missedTheLastDelivery)
                     return AfterLastDelivery(name, message, answer, budget);
                   Forget(name);
                 });
}

void Endpoint::AfterLastDelivery(const std::string& name, const InboundMessage& message,
                                 const Answer& answer, const std::shared_ptr<CallBudget>& budget) {
  // Whether late replies go out is decided now: WeChat may have refused them meanwhile.
  const SettingsPointer settings = hooks_.settingsForRequest();
  const MissedAnswer fate = DecideMissedAnswer(answer, budget->abandoned(),
                                               LateRepliesOn(*settings), settings->pendingReply);
  if (fate == MissedAnswer::kSendLate && pool_.Submit([this, name, message, answer, budget] {
        SendLate(name, message, answer, budget);
      })) {
    return;
  }
  // Stopping, the workers take nothing more: kept if it can be.
  KeepForNextText(name, message,
                  DecideMissedAnswer(answer, budget->abandoned(), false, settings->pendingReply),
                  answer.content);
  Forget(name);
}

bool Endpoint::KeepForNextText(const std::string& name, const InboundMessage& message,
                               MissedAnswer fate, const Text& content) {
  const std::string follower = FollowerOf(message);
  if (fate != MissedAnswer::kKeep) {
    kept_->Forget(follower, name);
    return false;
  }
  kept_->Keep(follower, content);
  if (hooks_.observer) hooks_.observer->OnLateReply(LateReplyEnd::kKept);
  return true;
}

void Endpoint::SendLate(const std::string& name, const InboundMessage& message,
                        const Answer& answer, const std::shared_ptr<CallBudget>& budget) {
  LateSend sent = LateSend::kFailed;
  try {
    sent = hooks_.sendLate(message, answer, *budget);
  } catch (const std::exception&) {
    // The follower goes without the late reply; the endpoint goes on.
  }
  if (sent == LateSend::kUnavailable) {
    // WeChat takes none for the account now: the answer waits for the follower's next text.
    return asio::post(io_, [this, name, message, answer] {
      const MissedAnswer fate =
          DecideMissedAnswer(answer, false, false, hooks_.settingsForRequest()->pendingReply);
      if (!KeepForNextText(name, message, fate, answer.content) && hooks_.observer) {
        hooks_.observer->OnLateReply(LateReplyEnd::kFailed);
      }
      Forget(name);
    });
  }
  if (hooks_.observer) {
    hooks_.observer->OnLateReply(sent == LateSend::kSent ? LateReplyEnd::kSent
                                                         : LateReplyEnd::kFailed);
  }
  Forget(name);
}

void Endpoint::Release(const std::string& name, const InboundMessage& message) {
  // Nobody waits for this message any longer once its last delivery has had its reply: the
  // follower's next text must not wait for an answer that will not come.
  kept_->Forget(FollowerOf(message), name);
  record_.Release(name, [this, name] { Forget(name); });
}

void Endpoint::Remember(const std::string& name, const std::shared_ptr<CallBudget>& budget) {
  std::lock_guard lock(budgetsMutex_);
  budgets_[name] = budget;
}

void Endpoint::Forget(const std::string& name) {
  std::lock_guard lock(budgetsMutex_);
  budgets_.erase(name);
}

std::shared_ptr<CallBudget> Endpoint::BudgetOf(const std::string& name) {
  std::lock_guard lock(budgetsMutex_);
  const auto it = budgets_.find(name);
  return it != budgets_.end() ? it->second : nullptr;
}

std::vector<std::shared_ptr<CallBudget>> Endpoint::Budgets() {
  std::vector<std::shared_ptr<CallBudget>> all;
  std::lock_guard lock(budgetsMutex_);
  all.reserve(budgets_.size());
  for (const auto& [name, budget] : budgets_) all.push_back(budget);
  return all;
}

bool Endpoint::WorkLeft() {
  std::lock_guard lock(budgetsMutex_);
  return !budgets_.empty();
}

void Endpoint::TellSearchCache(SearchCacheResult result) {
  if (hooks_.observer) hooks_.observer->OnSearchCache(result);
}

void Endpoint::TellTitle(const Text& title, const Text& list) {
  if (hooks_.observer) hooks_.observer->OnTitleSearched(title, !list.empty());
}

void Endpoint::WaitAsLastDelivery(Delivery delivery, const std::string& name, std::uint64_t ticket,
                                  const InboundMessage& message) {
  auto timer =
      std::make_shared<asio::steady_timer>(io_, delivery.arrived + options_.lastDeliveryWait);
  timer->async_wait([this, timer, delivery = std::move(delivery), name, ticket,
                     message](std::error_code error) mutable {
    if (error) return;  // stopping
    record_.GiveUp(name, ticket,
                   [this, delivery = std::move(delivery), name,
                    message = std::move(message)](bool gaveUp) mutable {
                     if (!gaveUp) return;  // answered in time
                     const SettingsPointer settings = hooks_.settingsForRequest();
                     const UnreadyLastDelivery fate = DecideUnreadyLastDelivery(
                         LateRepliesOn(*settings), settings->pendingReply);
                     Send(delivery, LastDeliveryReply(fate, message, settings->pendingReply));
                     if (hooks_.observer) {
                       hooks_.observer->OnRepeatedDelivery(RepeatedDeliveryEnd::kNotReady);
                     }
                     if (fate == UnreadyLastDelivery::kTyping)
                       return ShowTyping(std::move(message));
                     if (fate == UnreadyLastDelivery::kPending) {
                       return kept_->Expect(FollowerOf(message), name);
                     }
                     if (hooks_.observer) hooks_.observer->OnLateReply(LateReplyEnd::kDropped);
                     // Nobody is left to receive the answer: the work stops here.
                     if (const auto budget = BudgetOf(name)) budget->Abandon();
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
    // Work ends on the I/O thread (its answer settled, a late reply handed to a worker), and the
    // last answers leave and their clients close before every connection is closed.
    const auto settled = [&] { return !WorkLeft() && pool_.WaitUntilIdle(Clock::now()); };
    finished = finished && PollUntil(settled, deadline);
    if (finished) PollUntil([&] { return server_.PendingAnswers() == 0; }, deadline);
  }
  if (!finished) {
    for (const auto& budget : Budgets()) budget->Abandon();
  }
  pool_.Join();  // prompt: the budgets are abandoned
  if (ioThread_.joinable()) {
    // What the workers left is released on the I/O thread, through the ledger (every call of it
    // bounded): waited for, a little, so that another instance hears of it.
    PollUntil([&] { return !WorkLeft(); }, Clock::now() + kReleaseWait);
    server_.CloseAll();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    ioThread_.join();
  }
  return finished;
}

}  // namespace qf
