// The record of deliveries. WeChat delivers a message again when its answer has not come within
// 5 s, three deliveries in all; the record lets every delivery of one message share the first
// delivery's work and answer, and keeps an answer kAnswerKept for deliveries after it (dropped on a
// timer when its time is up). It owns this instance's side of it (waiters, tickets, first
// arrivals, kept answers, their expiry) and asks its ledger (delivery/delivery_ledger.h) only what
// another instance may know: a message worked on elsewhere is waited for until its answer is
// published, looked up (every kLookUpEvery), or `unansweredAfter` has passed, when its deliveries
// get the empty reply. When the instance working on it releases it (it is stopping) or ends
// without a word (its claim lapses), a delivery waiting here takes the work over.
//
// Threads: one, the thread that runs the io_context given (the endpoint's I/O thread): every call
// is made on it, and waiters and callbacks are called on it, possibly before the call that gave
// them returns. The ledger must outlive the record; nothing waits on the ledger.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "callback/answer.h"
#include "delivery/delivery_ledger.h"
#include "loop/one_shot_timer.h"

namespace qf {

// What a record carries, as each kind of record says: how it crosses to other instances (Encode,
// and Decode, which refuses bytes it cannot read), and the value a waiting delivery gets when the
// work elsewhere never published one (Unanswered) or this instance stops first (Released).
template <typename Value>
struct RecordValue;

template <>
struct RecordValue<Answer> {
  static std::string Encode(const Answer& answer);
  static std::optional<Answer> Decode(std::string_view bytes);
  static Answer Unanswered();
  static Answer Released();  // closed without a response (Outcome::kReleased)
};

// What every record shares, whatever it carries.
class DeliveryRecordBasics {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kAnswerKept{30};
  static constexpr std::chrono::seconds kLookUpEvery{1};
  static constexpr std::chrono::milliseconds kTick{250};

  struct Arrival {
    bool first = true;               // the caller works on the message and then calls Settle
    Clock::time_point firstArrival;  // of the message's first delivery, on any instance
    std::string name;                // names the message to Settle and GiveUp
    std::uint64_t ticket = 0;        // names this delivery to GiveUp
    // The work was another instance's, which released it or ended: this instance does it now,
    // with the message's first arrival as it was.
    bool takenOver = false;
    // With `first`: what the ledger did in the claim's trip of what Arrive's `also` asked.
    ArrivalFound found{};
  };

  // The name the record gives the message `key`.
  static std::string NameOf(const std::string& key);
};

// A record of `Value`s: DeliveryRecord carries a message's Answer; the record of titles' searches
// carries what a search found (delivery/title_search.h).
template <typename Value>
class DeliveryRecordOf : public DeliveryRecordBasics {
 public:
  // Called once with the answer to the delivery it waits for; `repeated` when that delivery is
  // not the one whose work made the answer (a repeat, here or of work done elsewhere).
  using Waiter = std::function<void(const Value& answer, bool repeated)>;

  // `answerKept`: how long an answer is kept (tests shorten it).
  DeliveryRecordOf(asio::io_context& io, DeliveryLedger& ledger,
                   std::chrono::milliseconds unansweredAfter = kAnswerKept,
                   std::chrono::milliseconds answerKept = kAnswerKept);
  ~DeliveryRecordOf();
  DeliveryRecordOf(const DeliveryRecordOf&) = delete;
  DeliveryRecordOf& operator=(const DeliveryRecordOf&) = delete;

  // A delivery of the message `key` (DeliveryKeyOf; "" for one without an identity, which is
  // worked on for this delivery alone) arriving at `now`. `waiter` gets the answer, at once when
  // it is kept; `arrived` is told, once the record knows (the ledger may take a moment), whether
  // this is the first delivery. When the message was worked on elsewhere and that work is taken
  // over here, `arrived` of one of its waiting deliveries is called once more, with `first` and
  // `takenOver` set.
  // `also`: what the message's work needs besides the claim, asked in the same trip when the
  // record asks its ledger (delivery/delivery_ledger.h); what came of it is in Arrival::found.
  void Arrive(const std::string& key, Clock::time_point now, Waiter waiter,
              std::function<void(const Arrival&)> arrived, const ArrivalAsk& also = {});
  // As Arrive, with the claim another ledger's trip made for this record's ledger
  // (ArrivalAsk::title) in place of asking. When the record holds the message already, the claim
  // is not needed, and one that made it this instance's while the work is another's is given
  // back.
  void ArriveClaimed(const std::string& key, Clock::time_point now, Waiter waiter,
                     std::function<void(const Arrival&)> arrived, const LedgerClaim& claim);

  // Whether the message named `name` (NameOf its key) is in the record now.
  bool Holds(const std::string& name) const { return messages_.contains(name); }

  // The delivery `ticket` of `name` gets the empty reply unless its answer is there: `done(true)`
  // when it was given up on (its waiter is dropped), false when the answer came first (the waiter
  // has been called with it).
  void GiveUp(const std::string& name, std::uint64_t ticket, std::function<void(bool)> done);

  // The answer to `name`: every waiting delivery gets it, and later ones here for `answerKept`
  // and on other instances for `sharedFor`. `done(true)` when a delivery of it, here or on
  // another instance, had been given up on: the answer reached no live delivery.
  void Settle(const std::string& name, const Value& answer, Clock::time_point now,
              std::function<void(bool)> done, std::chrono::milliseconds sharedFor = kAnswerKept);

  // This instance will not answer `name` (it is stopping): its waiting deliveries get an answer
  // with Outcome::kReleased (to be closed without a response), nothing is kept, and the ledger
  // lets another instance take the work over. `done` once the ledger has heard it.
  void Release(const std::string& name, std::function<void()> done);

  // Messages in the record, in progress or kept (for tests).
  size_t size() const { return messages_.size(); }

 private:
  struct Message {
    Clock::time_point firstArrival;
    std::optional<Value> answer;  // once settled
    Clock::time_point keptUntil;  // once settled
    std::map<std::uint64_t, Waiter> waiters;
    std::uint64_t workTicket = 0;  // the delivery that works on it here, once known (0: none)
    bool gaveUp = false;
    bool claiming = false;  // the ledger has not said yet which instance works on it
    std::vector<std::function<void()>> afterClaim;  // deliveries waiting to hear that
    Clock::time_point unansweredAt;                 // when worked on elsewhere: given up on then
    // When worked on elsewhere: starts the work here, should it be left to this instance.
    std::function<void(const Arrival&)> takeOver;
    // The last look-up found nobody's claim on it. Taken over only when the next finds the same:
    // a Redis that restarted empty loses every claim, and the instance working on the message
    // settles its answer again within moments.
    bool seenUnclaimed = false;
  };

  // Arrive's part up to the claim; `claim` asks for it when the message is new here and shared,
  // `known` is told when the record held it already.
  void Join(const std::string& key, Clock::time_point now, Waiter waiter,
            std::function<void(const Arrival&)> arrived,
            const std::function<void(const std::string& name, std::uint64_t ticket,
                                     std::function<void(const Arrival&)> arrived)>& claim,
            const std::function<void(const Message&)>& known);
  void OnClaimed(const std::string& name, const LedgerClaim& claim, std::uint64_t ticket,
                 const std::function<void(const Arrival&)>& arrived, ArrivalFound found);
  // Whether messages named so are told to other instances.
  bool SharedWithOthers(const std::string& name) const;
  // The answer reaches the message's waiting deliveries and is kept.
  void Deliver(const std::string& name, Value answer, Clock::time_point now);
  void DeliverFromLedger(const std::string& name, const std::string& bytes);
  void LookUpWaiting();
  // Nobody works on a message waited for here any longer: claims it and, when this instance gets
  // it, starts its work.
  void TakeOver(const std::string& name);
  void OnTakeOverClaimed(const std::string& name, const LedgerClaim& claim);
  // While messages are worked on elsewhere: gives up on those unanswered too long, and looks up
  // the answers of the rest every kLookUpEvery.
  void Tick();
  void ScheduleTick();
  // Kept answers go when their time is up, whether or not another message arrives: after a burst
  // the record shrinks back by itself.
  void ScheduleExpiry();
  void DropExpired(Clock::time_point now);

  DeliveryLedger& ledger_;
  const std::chrono::milliseconds unansweredAfter_;
  const std::chrono::milliseconds answerKept_;
  OneShotTimer tick_;
  OneShotTimer expiry_;
  Clock::time_point nextLookUp_{};
  std::unordered_map<std::string, Message> messages_;
  std::set<std::string> elsewhere_;  // messages worked on elsewhere, not answered yet
  std::deque<std::pair<Clock::time_point, std::string>> expiries_;  // in the order settled
  std::uint64_t nextTicket_ = 1;
};

using DeliveryRecord = DeliveryRecordOf<Answer>;
extern template class DeliveryRecordOf<Answer>;

}  // namespace qf
