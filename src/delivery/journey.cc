#include "delivery/journey.h"

#include <exception>
#include <functional>

#include "delivery/private_name.h"
#include "delivery/title_search.h"

namespace qf {
namespace {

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

std::unique_ptr<FollowerHints> FollowerHintsFor(const EndpointHooks& hooks, asio::io_context& io) {
  if (hooks.makeFollowerHints) {
    if (std::unique_ptr<FollowerHints> hints = hooks.makeFollowerHints(io)) return hints;
  }
  return std::make_unique<LocalFollowerHints>();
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

// Titles are named apart from messages (whose keys start with a digit).
std::string TitleKeyOf(const Text& title) { return "t:" + title; }

// Whether the message's first delivery looks for an answer kept for the follower: a text (or what
// a voice message said), while answers are kept (pending_reply set); an operator's command is the
// operator's own.
bool TakesKept(const ServiceCall& call, const EndpointSettings& settings) {
  return !settings.late.pendingReply.empty() && ReadsAsText(call.message) &&
         !std::holds_alternative<CommandCall>(call.what);
}

// Whether the message's work counts against the follower's limit: only what asks a service does.
bool Counted(const ServiceCall& call, const EndpointSettings& settings) {
  return settings.limits.perMinute > 0 && (std::holds_alternative<MovieSearchCall>(call.what) ||
                                           std::holds_alternative<CouponLookupCall>(call.what));
}

Answer NoReply(Kind kind) { return {Text(), false, kind, Outcome::kNoReply}; }

bool SearchesThroughCache(const ServiceCall& call, const EndpointSettings& settings) {
  return std::holds_alternative<MovieSearchCall>(call.what) && settings.cache.found.count() > 0;
}

}  // namespace

Journey::Journey(const EndpointOptions& options, const EndpointHooks& hooks, asio::io_context& io,
                 WorkerPool& pool, BudgetBook& budgets, const std::atomic<bool>& stopping)
    : options_(options),
      hooks_(hooks),
      io_(io),
      pool_(pool),
      budgets_(budgets),
      stopping_(stopping),
      ledger_(LedgerFor(hooks_, io_, "")),
      record_(io_, *ledger_),
      titleLedger_(LedgerFor(hooks_, io_, "title:")),
      // A title's answer reaches the followers waiting for it and goes to the cache; the record
      // keeps nothing of its own.
      titles_(io_, *titleLedger_, TitleRecord::kAnswerKept, std::chrono::milliseconds(0)),
      followerLimit_(FollowerLimitFor(hooks_, io_)),
      hints_(FollowerHintsFor(hooks_, io_)),
      kept_(KeptAnswersFor(hooks_, io_)),
      searchTurns_(options_.workers) {
  // Possibly from inside a call of the store: the texts waiting look again from the loop.
  kept_->Watch([this](const std::string& follower) {
    asio::post(io_, [this, follower] { WakeKeptWaits(follower); });
  });
}

// join

void Journey::Join(WaitingDelivery delivery, ServiceCall call, const SettingsPointer& settings) {
  const std::string key = DeliveryKeyOf(call.message);
  const Clock::time_point arrived = delivery.arrived;
  const ArrivalAsk also = AskOnArrival(key, call, *settings);
  // The waiter holds the delivery's slot; the last-delivery wait holds a copy, and whichever
  // sends first is the one the connection takes.
  WaitingDelivery forLastWait = delivery;
  record_.Arrive(
      key, arrived,
      // Each delivery seals the shared answer its own way (safe mode draws fresh random bytes).
      [this, delivery = std::move(delivery)](const Answer& answer, bool repeated) mutable {
        SendAnswer(delivery, answer, hooks_.observer);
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
        if (arrival.first) {
          PickUp(arrival.name, std::move(call), settings, arrival.firstArrival, arrival.found);
        }
      },
      also);
}

ArrivalAsk Journey::AskOnArrival(const std::string& key, const ServiceCall& call,
                                 const EndpointSettings& settings) {
  ArrivalAsk also;
  // Only a shared record asks its ledger (and only of a message it does not hold yet: for a
  // repeat, rare, this is made and not used, which is cheaper than naming every message twice).
  if (!ledger_->shared() || key.empty()) return also;
  also.takeKept = TakesKept(call, settings);
  also.perMinute = Counted(call, settings) ? settings.limits.perMinute : 0;
  if (also.takeKept || also.perMinute > 0) also.follower = FollowerOf(call.message);
  if (SearchesThroughCache(call, settings)) {
    const Text& title = std::get<MovieSearchCall>(call.what).title;
    // A title the cache or the record of titles has already needs no claim.
    if (!cache_.Fresh(title, settings.cache, Clock::now())) {
      std::string titleName = TitleRecord::NameOf(TitleKeyOf(title));
      if (!titles_.Holds(titleName)) {
        also.titleLedger = titleLedger_.get();
        also.title = std::move(titleName);
      }
    }
  }
  return also;
}

// pick up

void Journey::PickUp(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                     Clock::time_point arrived, ArrivalFound found) {
  if (!TakesKept(call, *settings)) return Admit(name, std::move(call), settings, arrived, found);
  const std::string follower = FollowerOf(call.message);
  if (found.kept) {
    KeptAnswers::Taken taken = kept_->TakeWith(follower, std::move(*found.kept));
    return OnKeptTaken(name, std::move(call), settings, arrived, std::move(found),
                       std::move(taken));
  }
  kept_->Take(follower, [this, name, call = std::move(call), settings, arrived,
                         found = std::move(found)](KeptAnswers::Taken taken) mutable {
    OnKeptTaken(name, std::move(call), settings, arrived, std::move(found), std::move(taken));
  });
}

void Journey::OnKeptTaken(const std::string& name, ServiceCall call,
                          const SettingsPointer& settings, Clock::time_point arrived,
                          ArrivalFound found, KeptAnswers::Taken taken) {
  switch (taken.state) {
    case KeptAnswers::Taken::State::kAnswer:
      TellLateReply(LateReplyEnd::kPickedUp);
      return Answered(name, call.message, TextAnswer(call.message, taken.answer), arrived);
    case KeptAnswers::Taken::State::kOnItsWay:
      return WaitForKept(name, std::move(call), settings, arrived);
    case KeptAnswers::Taken::State::kNothing:
      return Admit(name, std::move(call), settings, arrived, std::move(found));
  }
}

void Journey::WaitForKept(const std::string& name, ServiceCall call,
                          const SettingsPointer& settings, Clock::time_point arrived) {
  // The follower wrote again while the answer to their last message is being worked on: this
  // text waits for it, as a repeated delivery would, within its own budget.
  const Clock::duration lookEvery = DeliveryRecord::kLookUpEvery;
  if (stopping_ || Clock::now() + lookEvery >= arrived + options_.messageBudget) {
    return Admit(name, std::move(call), settings, arrived, {});
  }
  const std::string follower = FollowerOf(call.message);
  auto timer = std::make_shared<asio::steady_timer>(io_, lookEvery);
  keptWaits_.emplace(follower, timer);
  // Woken early (cancelled) when word of the follower's answer comes.
  timer->async_wait(
      [this, timer, follower, name, call = std::move(call), settings, arrived](std::error_code) {
        auto [from, to] = keptWaits_.equal_range(follower);
        for (auto it = from; it != to; ++it) {
          if (it->second == timer) {
            keptWaits_.erase(it);
            break;
          }
        }
        PickUp(name, call, settings, arrived, {});
      });
}

void Journey::WakeKeptWaits(const std::string& follower) {
  if (follower.empty()) {
    for (auto& [who, timer] : keptWaits_) timer->cancel();
    return;
  }
  auto [from, to] = keptWaits_.equal_range(follower);
  for (auto it = from; it != to; ++it) it->second->cancel();
}

// admit

void Journey::Admit(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                    Clock::time_point arrived, ArrivalFound found) {
  if (const auto* answered = std::get_if<AnsweredCall>(&call.what)) {
    return Answered(name, call.message, answered->answer, arrived);
  }
  if (const auto* hint = std::get_if<HintCall>(&call.what)) {
    return hints_->Claim(FollowerOf(call.message), [this, name, message = call.message,
                                                    hint = hint->hint, arrived](bool due) {
      Answered(name, message, due ? hint : NoReply(hint.kind), arrived);
    });
  }
  if (std::holds_alternative<FollowerLeftCall>(call.what)) {
    kept_->Drop(FollowerOf(call.message));
    return Answered(name, call.message, NoReply(Kind::kOtherMessage), arrived);
  }
  if (!Counted(call, *settings)) return Work(name, std::move(call), settings, arrived, found.title);
  if (found.verdict) {
    return OnCounted(name, std::move(call), settings, arrived, std::move(found.title),
                     *found.verdict);
  }
  const std::string follower = FollowerOf(call.message);
  followerLimit_->Count(follower, name, settings->limits.perMinute,
                        [this, name, call = std::move(call), settings, arrived,
                         title = std::move(found.title)](FollowerLimit::Verdict verdict) mutable {
                          OnCounted(name, std::move(call), settings, arrived, std::move(title),
                                    verdict);
                        });
}

void Journey::OnCounted(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                        Clock::time_point arrived, std::optional<LedgerClaim> title,
                        FollowerLimit::Verdict verdict) {
  if (verdict == FollowerLimit::Verdict::kAllowed) {
    return Work(name, std::move(call), settings, arrived, std::move(title));
  }
  const Text& tell = verdict == FollowerLimit::Verdict::kTell ? settings->limits.reply : Text();
  record_.Settle(name, LimitedAnswer(call.message, tell), Clock::now(), [](bool) {});
}

void Journey::Answered(const std::string& name, const InboundMessage& message, const Answer& answer,
                       Clock::time_point arrived) {
  Settle(name, message, answer, NewBudget(name, arrived));
}

// work

void Journey::Work(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                   Clock::time_point arrived, std::optional<LedgerClaim> title) {
  auto budget = NewBudget(name, arrived);
  if (SearchesThroughCache(call, *settings)) {
    return SearchTitle(name, std::move(call), settings->cache, budget, std::move(title));
  }
  const InboundMessage message = call.message;
  if (const auto* search = std::get_if<MovieSearchCall>(&call.what)) {
    // Without the cache, each message searches its title by itself.
    const Text title = search->title;
    const bool taken = Search(
        title, budget,
        [this, name, call = std::move(call), budget](const std::optional<MovieSearch>& found) {
          if (!found) return Settle(name, call.message, kFailedAnswer, budget);
          const auto& search = std::get<MovieSearchCall>(call.what);
          TellTitle(search.title, found->list);
          Settle(name, call.message, SearchReply(call.message, search, found->list), budget);
        });
    // Stopping: another instance, or WeChat's next delivery, is to do it.
    if (!taken) Release(name, message);
    return;
  }
  const bool taken = pool_.Submit([this, name, call = std::move(call), budget] {
    Answer answer;
    try {
      if (const auto* command = std::get_if<CommandCall>(&call.what)) {
        answer = TextAnswer(call.message,
                            hooks_.runCommand ? hooks_.runCommand(command->command) : Text());
      } else {
        answer = Complete(call, *hooks_.actions, *budget);
      }
    } catch (const std::exception&) {
      answer = kFailedAnswer;
    }
    asio::post(io_, [this, name, message = call.message, answer, budget] {
      Settle(name, message, answer, budget);
    });
  });
  // Stopping: another instance, or WeChat's next delivery, is to do it.
  if (!taken) Release(name, message);
}

void Journey::SearchTitle(const std::string& name, ServiceCall call,
                          const SearchCacheSettings& cache,
                          const std::shared_ptr<CallBudget>& budget,
                          std::optional<LedgerClaim> title) {
  const Clock::time_point now = Clock::now();
  const MovieSearchCall& search = std::get<MovieSearchCall>(call.what);
  // With a claim made in the message's trip, the cache was asked before it.
  if (std::optional<Text> list = title ? std::nullopt : cache_.Fresh(search.title, cache, now)) {
    TellSearchCache(SearchCacheResult::kHit);
    TellTitle(search.title, *list);
    return Settle(name, call.message, SearchReply(call.message, search, *list), budget);
  }
  const std::string key = TitleKeyOf(search.title);
  const Text titleText = search.title;
  auto waiter = [this, name, call = std::move(call), cache, budget](const TitleOutcome& outcome,
                                                                    bool joined) {
    OnTitleSearched(name, call, cache, budget, outcome, joined);
  };
  // The follower whose message came first searches for everyone; the search is the title's,
  // with a budget of its own, so that no follower's end cuts it short for the others.
  auto arrived = [this, titleText, cache](const TitleRecord::Arrival& arrival) {
    if (arrival.first) StartTitleSearch(arrival.name, titleText, cache);
  };
  if (title) return titles_.ArriveClaimed(key, now, std::move(waiter), std::move(arrived), *title);
  titles_.Arrive(key, now, std::move(waiter), std::move(arrived));
}

void Journey::StartTitleSearch(const std::string& titleName, const Text& title,
                               const SearchCacheSettings& cache) {
  auto budget = NewBudget(titleName, Clock::now());
  const auto forget = [this, titleName] { budgets_.Forget(titleName); };
  const auto searched = [this, titleName, cache, budget,
                         forget](const std::optional<MovieSearch>& found) {
    if (stopping_ && budget->abandoned()) return titles_.Release(titleName, forget);
    // After a search that threw, nothing is known of the title: the waiting followers get what
    // a failure gives.
    const MovieSearch outcome = found.value_or(MovieSearch{});
    const std::chrono::seconds keptFor = KeptFor(outcome, cache);
    titles_.Settle(
        titleName, {outcome, false}, Clock::now(), [forget](bool) { forget(); }, keptFor);
  };
  if (!Search(title, budget, searched)) titles_.Release(titleName, forget);
}

bool Journey::Search(const Text& title, const std::shared_ptr<CallBudget>& budget,
                     Searched searched) {
  if (hooks_.loopSearches != nullptr) {
    SearchOnLoop(title, budget, std::move(searched));
    return true;
  }
  return pool_.Submit([this, title, budget, searched = std::move(searched)] {
    std::optional<MovieSearch> found;
    try {
      found = SearchMovies(title, *hooks_.actions, *budget);
    } catch (const std::exception&) {
      // Said to `searched` as nothing found at all.
    }
    asio::post(io_, [searched, found = std::move(found)] { searched(found); });
  });
}

void Journey::SearchOnLoop(const Text& title, const std::shared_ptr<CallBudget>& budget,
                           Searched searched) {
  searchTurns_.Take([this, title, budget, searched = std::move(searched)]() mutable {
    asio::co_spawn(
        io_,
        // The coroutine owns what it searches with; the searches outlive the loop's work.
        [](Text title, std::shared_ptr<CallBudget> budget,
           LoopSearches& searches) -> asio::awaitable<MovieSearch> {
          co_return co_await SearchMoviesOnLoop(title, searches, *budget);
        }(title, budget, *hooks_.loopSearches),
        [this, searched = std::move(searched)](std::exception_ptr error, MovieSearch found) {
          searched(error ? std::nullopt : std::optional(std::move(found)));
          searchTurns_.Give();
        });
  });
}

void Journey::OnTitleSearched(const std::string& name, const ServiceCall& call,
                              const SearchCacheSettings& cache,
                              const std::shared_ptr<CallBudget>& budget,
                              const TitleOutcome& outcome, bool joined) {
  // The search was cut short by the stop: the message is left to WeChat's next delivery.
  if (outcome.released) return Release(name, call.message);
  const MovieSearch& found = outcome.found;
  const Clock::time_point now = Clock::now();
  const MovieSearchCall& search = std::get<MovieSearchCall>(call.what);
  const FollowerList given = ListForFollower(
      found, joined, KnowsTheTitle(found) ? std::nullopt : cache_.Stale(search.title, cache, now));
  if (given.store) cache_.Store(search.title, given.list, cache, now);
  TellSearchCache(given.result);
  TellTitle(search.title, given.list);
  Settle(name, call.message, SearchReply(call.message, search, given.list), budget);
}

// settle

void Journey::Settle(const std::string& name, const InboundMessage& message, const Answer& answer,
                     const std::shared_ptr<CallBudget>& budget) {
  if (stopping_ && budget->abandoned()) {
    // Cut short by the stop, the answer is what a failed service gives, not the message's: it is
    // not given to anyone, and the message is left to another instance or WeChat's next delivery.
    return Release(name, message);
  }
  record_.Settle(name, answer, Clock::now(),
                 [this, name, message, answer, budget](bool missedTheLastDelivery) {
                   if (missedTheLastDelivery) {
                     return AfterLastDelivery(name, message, answer, budget);
                   }
                   budgets_.Forget(name);
                 });
}

void Journey::AfterLastDelivery(const std::string& name, const InboundMessage& message,
                                const Answer& answer, const std::shared_ptr<CallBudget>& budget) {
  // Whether late replies go out is decided now: WeChat may have refused them meanwhile.
  const SettingsPointer settings = hooks_.settingsForRequest();
  const MissedAnswer fate = DecideMissedAnswer(
      answer, budget->abandoned(), LateRepliesOn(*settings), settings->late.pendingReply);
  if (fate == MissedAnswer::kSendLate && pool_.Submit([this, name, message, answer, budget] {
        SendLate(name, message, answer, budget);
      })) {
    return;
  }
  // Stopping, the workers take nothing more: kept if it can be.
  KeepForNextText(
      name, message,
      DecideMissedAnswer(answer, budget->abandoned(), false, settings->late.pendingReply),
      answer.content);
  budgets_.Forget(name);
}

bool Journey::KeepForNextText(const std::string& name, const InboundMessage& message,
                              MissedAnswer fate, const Text& content) {
  const std::string follower = FollowerOf(message);
  if (fate != MissedAnswer::kKeep) {
    kept_->Forget(follower, name);
    return false;
  }
  kept_->Keep(follower, content);
  TellLateReply(LateReplyEnd::kKept);
  return true;
}

void Journey::SendLate(const std::string& name, const InboundMessage& message, const Answer& answer,
                       const std::shared_ptr<CallBudget>& budget) {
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
          DecideMissedAnswer(answer, false, false, hooks_.settingsForRequest()->late.pendingReply);
      if (!KeepForNextText(name, message, fate, answer.content)) {
        TellLateReply(LateReplyEnd::kFailed);
      }
      budgets_.Forget(name);
    });
  }
  TellLateReply(sent == LateSend::kSent ? LateReplyEnd::kSent : LateReplyEnd::kFailed);
  budgets_.Forget(name);
}

// release

void Journey::Release(const std::string& name, const InboundMessage& message) {
  // Nobody waits for this message any longer once its last delivery has had its reply: the
  // follower's next text must not wait for an answer that will not come.
  kept_->Forget(FollowerOf(message), name);
  record_.Release(name, [this, name] { budgets_.Forget(name); });
}

// WeChat's last delivery

void Journey::WaitAsLastDelivery(WaitingDelivery delivery, const std::string& name,
                                 std::uint64_t ticket, const InboundMessage& message) {
  auto timer =
      std::make_shared<asio::steady_timer>(io_, delivery.arrived + options_.lastDeliveryWait);
  timer->async_wait([this, timer, delivery = std::move(delivery), name, ticket,
                     message](std::error_code error) mutable {
    if (error) return;  // stopping
    record_.GiveUp(
        name, ticket,
        [this, delivery = std::move(delivery), name,
         message = std::move(message)](bool gaveUp) mutable {
          if (!gaveUp) return;  // answered in time
          const SettingsPointer settings = hooks_.settingsForRequest();
          const UnreadyLastDelivery fate =
              DecideUnreadyLastDelivery(LateRepliesOn(*settings), settings->late.pendingReply);
          SendAnswer(delivery, LastDeliveryReply(fate, message, settings->late.pendingReply),
                     hooks_.observer);
          if (hooks_.observer) hooks_.observer->OnRepeatedDelivery(RepeatedDeliveryEnd::kNotReady);
          if (fate == UnreadyLastDelivery::kTyping) return ShowTyping(std::move(message));
          if (fate == UnreadyLastDelivery::kPending) {
            return kept_->Expect(FollowerOf(message), name);
          }
          TellLateReply(LateReplyEnd::kDropped);
          // Nobody is left to receive the answer: the work stops here.
          if (const auto budget = budgets_.Of(name)) budget->Abandon();
        });
  });
}

void Journey::ShowTyping(InboundMessage message) {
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

bool Journey::LateRepliesOn(const EndpointSettings& settings) const {
  return settings.late.on && static_cast<bool>(hooks_.sendLate) &&
         std::chrono::system_clock::now() >= settings.late.offUntil;
}

std::shared_ptr<CallBudget> Journey::NewBudget(const std::string& name, Clock::time_point from) {
  auto budget = std::make_shared<CallBudget>(from + options_.messageBudget);
  budgets_.Remember(name, budget);
  return budget;
}

void Journey::TellSearchCache(SearchCacheResult result) {
  if (hooks_.observer) hooks_.observer->OnSearchCache(result);
}

void Journey::TellTitle(const Text& title, const Text& list) {
  if (hooks_.observer) hooks_.observer->OnTitleSearched(title, !list.empty());
}

void Journey::TellLateReply(LateReplyEnd end) {
  if (hooks_.observer) hooks_.observer->OnLateReply(end);
}

}  // namespace qf
