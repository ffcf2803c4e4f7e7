// A message after decide: its deliveries, its work and its answer, step by step, on the
// endpoint's loop. The steps, in the order they run (each a method below):
//
//   step      where         what it does
//   join      I/O thread    the delivery joins the message's record: the first works on it, a
//                           repeat waits for its answer, WeChat's last delivery waits 4.5 s at most
//                           (delivery/last_delivery.h); with Redis, the claim carries what the
//                           next steps need, in one round trip (ArrivalAsk)
//   pick up   I/O thread    a text takes the answer kept for the follower, or waits for the one
//                           on its way (told when it comes, delivery/kept_answers.h)
//   admit     I/O thread    counted against the follower's limit; over it, told or not answered.
//                           An unreadable message gets the hint when the follower is due one
//                           (delivery/follower_hints.h); an unsubscribe drops what is kept
//   work      the loop      a movie search, through the cache and its title's one search
//                           (delivery/title_search.h), as a coroutine whose requests wait on the
//                           loop, at most `workers` at once (when the program gives them there);
//             a worker      any other service call (a coupon lookup, a command)
//   settle    I/O thread    the answer to the record, for every delivery waiting; one that missed
//                           the last delivery goes late, is kept for the next text, or is dropped
//   release   I/O thread    the stop cut the work short: its deliveries are closed without a
//                           response, and the ledger lets another instance take it over
//
// Each message's work runs within its budget (the message budget from its first delivery); the
// budgets of work in progress are in the BudgetBook the endpoint abandons when it stops.
//
// Threads: every method on the loop's thread, but the work that blocks (a coupon lookup, a
// command), the late reply and the typing indicator, which run on the workers and post back. The
// journey must be destroyed once the loop no longer runs.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "delivery/budget_book.h"
#include "delivery/delivery_record.h"
#include "delivery/endpoint_hooks.h"
#include "delivery/last_delivery.h"
#include "delivery/search_cache.h"
#include "delivery/title_search.h"
#include "delivery/turns.h"
#include "delivery/waiting_delivery.h"
#include "intake/worker_pool.h"

namespace qf {

class Journey {
 public:
  using Clock = std::chrono::steady_clock;
  using SettingsPointer = std::shared_ptr<const EndpointSettings>;

  // Everything given must outlive the journey; `stopping` is set by the endpoint's stop before any
  // budget is abandoned.
  Journey(const EndpointOptions& options, const EndpointHooks& hooks, asio::io_context& io,
          WorkerPool& pool, BudgetBook& budgets, const std::atomic<bool>& stopping);
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  // A delivery whose answer needs a service, or a text.
  void Join(WaitingDelivery delivery, ServiceCall call, const SettingsPointer& settings);
  // Whether another instance can take this one's work over: the record is shared. Any thread.
  bool SharesWork() const { return ledger_->shared(); }
  // What followers left behind goes, even with nobody writing (every few seconds).
  void Sweep() {
    followerLimit_->Sweep();
    hints_->Sweep();
  }

 private:
  static constexpr std::chrono::seconds kTypingBudget{5};

  // The parts of the message's arrival asked in the claim's trip, when the record is shared.
  ArrivalAsk AskOnArrival(const std::string& key, const ServiceCall& call,
                          const EndpointSettings& settings);
  void PickUp(const std::string& name, ServiceCall call, const SettingsPointer& settings,
              Clock::time_point arrived, ArrivalFound found);
  void OnKeptTaken(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                   Clock::time_point arrived, ArrivalFound found, KeptAnswers::Taken taken);
  // The follower's answer is on its way: the text waits for word of it (or a look every
  // DeliveryRecord::kLookUpEvery), within its budget.
  void WaitForKept(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                   Clock::time_point arrived);
  void WakeKeptWaits(const std::string& follower);
  void Admit(const std::string& name, ServiceCall call, const SettingsPointer& settings,
             Clock::time_point arrived, ArrivalFound found);
  void OnCounted(const std::string& name, ServiceCall call, const SettingsPointer& settings,
                 Clock::time_point arrived, std::optional<LedgerClaim> title,
                 FollowerLimit::Verdict verdict);
  void Answered(const std::string& name, const InboundMessage& message, const Answer& answer,
                Clock::time_point arrived);
  void Work(const std::string& name, ServiceCall call, const SettingsPointer& settings,
            Clock::time_point arrived, std::optional<LedgerClaim> title);
  // The answer of a search message from the cache, or from the one search of its title, here or
  // on another instance; `title`: the title's claim made in the message's trip.
  void SearchTitle(const std::string& name, ServiceCall call, const SearchCacheSettings& cache,
                   const std::shared_ptr<CallBudget>& budget, std::optional<LedgerClaim> title);
  void StartTitleSearch(const std::string& titleName, const Text& title,
                        const SearchCacheSettings& cache);
  // What a movie search found, on the loop; nullopt when it threw.
  using Searched = std::function<void(const std::optional<MovieSearch>&)>;
  // The movie search of `title`: as a coroutine on the loop when the program gives its searches
  // there (at most options_.workers at once), else on a worker. False when it is taken by
  // neither (stopping).
  bool Search(const Text& title, const std::shared_ptr<CallBudget>& budget, Searched searched);
  void SearchOnLoop(const Text& title, const std::shared_ptr<CallBudget>& budget,
                    Searched searched);
  void OnTitleSearched(const std::string& name, const ServiceCall& call,
                       const SearchCacheSettings& cache, const std::shared_ptr<CallBudget>& budget,
                       const TitleOutcome& outcome, bool joined);
  void Settle(const std::string& name, const InboundMessage& message, const Answer& answer,
              const std::shared_ptr<CallBudget>& budget);
  void AfterLastDelivery(const std::string& name, const InboundMessage& message,
                         const Answer& answer, const std::shared_ptr<CallBudget>& budget);
  bool KeepForNextText(const std::string& name, const InboundMessage& message, MissedAnswer fate,
                       const Text& content);
  void SendLate(const std::string& name, const InboundMessage& message, const Answer& answer,
                const std::shared_ptr<CallBudget>& budget);
  void Release(const std::string& name, const InboundMessage& message);
  void WaitAsLastDelivery(WaitingDelivery delivery, const std::string& name, std::uint64_t ticket,
                          const InboundMessage& message);
  void ShowTyping(InboundMessage message);
  bool LateRepliesOn(const EndpointSettings& settings) const;
  std::shared_ptr<CallBudget> NewBudget(const std::string& name, Clock::time_point from);
  void TellSearchCache(SearchCacheResult result);
  void TellTitle(const Text& title, const Text& list);
  void TellLateReply(LateReplyEnd end);

  const EndpointOptions& options_;
  const EndpointHooks& hooks_;
  asio::io_context& io_;
  WorkerPool& pool_;
  BudgetBook& budgets_;
  const std::atomic<bool>& stopping_;
  const std::unique_ptr<DeliveryLedger> ledger_;
  DeliveryRecord record_;
  const std::unique_ptr<DeliveryLedger> titleLedger_;
  // One search per title for every follower asking while it runs. Its answers are kept by
  // `cache_`, and by the ledger for other instances as long as the cache would keep them.
  TitleRecord titles_;
  SearchCache cache_;
  const std::unique_ptr<FollowerLimit> followerLimit_;
  const std::unique_ptr<FollowerHints> hints_;
  const std::unique_ptr<KeptAnswers> kept_;
  // The searches on the loop (when the actions wait there), bounded by options_.workers.
  Turns searchTurns_;
  // Texts waiting for an answer on its way to their follower, by the follower's private name.
  std::unordered_multimap<std::string, std::shared_ptr<asio::steady_timer>> keptWaits_;
};

}  // namespace qf
