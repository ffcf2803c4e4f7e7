/*
 * Keeps the messages this instance is delivering, named by a digest of their key, and ties each
 * delivery to the work on its message. A message's first delivery claims it through the ledger,
 * and the claim's holder works on it and settles the answer. Settling hands the answer to every
 * waiter and keeps it until answerKept passes. Deliveries of a message worked elsewhere wait for
 * the ledger's answer, for a takeover once that claim is released or lapses, or for the unanswered
 * value at unansweredAfter. Ledger callbacks look each message up again, since it may have gone
 * meanwhile.
 */
#include "delivery/delivery_record.h"

#include <algorithm>
#include <utility>

#include "delivery/answer_codec.h"
#include "delivery/private_name.h"
#include "delivery/title_search.h"

namespace qf {
namespace {

// Buckets an empty record keeps; more are let go.
constexpr size_t kBucketsKept = 1024;

// Messages without an identity are named apart: never a digest, never shared.
bool IsOwnOnly(const std::string& name) { return name.starts_with('#'); }

}  // namespace

std::string RecordValue<Answer>::Encode(const Answer& answer) { return EncodeAnswer(answer); }

std::optional<Answer> RecordValue<Answer>::Decode(std::string_view bytes) {
  return DecodeAnswer(bytes);
}

// What waiters get when the instance working the message did not answer in time, or when the
// ledger's bytes do not decode.
Answer RecordValue<Answer>::Unanswered() {
  return {Text(), false, Kind::kRepeatedDelivery, Outcome::kUnansweredElsewhere};
}

// What every waiter of a message released while this instance stops is given.
Answer RecordValue<Answer>::Released() { return {Text(), false, Kind::kText, Outcome::kReleased}; }

std::string DeliveryRecordBasics::NameOf(const std::string& key) {
  // A digest of the key: the record, and any ledger, never holds the follower's id.
  return PrivateNameOf(key);
}

template <typename Value>
DeliveryRecordOf<Value>::DeliveryRecordOf(asio::io_context& io, DeliveryLedger& ledger,
                                          std::chrono::milliseconds unansweredAfter,
                                          std::chrono::milliseconds answerKept)
    : ledger_(ledger),
      unansweredAfter_(unansweredAfter),
      answerKept_(answerKept),
      tick_(io),
      expiry_(io) {
  // Ledger news is used only for messages waiting on another instance's work; others are answered,
  // dropped, or worked here.
  ledger_.Watch({[this](const std::string& name, const std::string& answer) {
                   if (elsewhere_.contains(name)) DeliverFromLedger(name, answer);
                 },
                 [this](const std::string& name) {
                   if (elsewhere_.contains(name)) TakeOver(name);
                 },
                 [this] { LookUpWaiting(); }});
}

template <typename Value>
DeliveryRecordOf<Value>::~DeliveryRecordOf() = default;

template <typename Value>
void DeliveryRecordOf<Value>::Arrive(const std::string& key, Clock::time_point now, Waiter waiter,
                                     std::function<void(const Arrival&)> arrived,
                                     const ArrivalAsk& also) {
  // A new message's claim goes out together with `also` in one ledger trip; a message already
  // known needs no trip.
  Join(
      key, now, std::move(waiter), std::move(arrived),
      [this, &also](const std::string& name, std::uint64_t ticket,
                    std::function<void(const Arrival&)> arrived) {
        ledger_.Arrive(name, also,
                       [this, name, ticket, arrived = std::move(arrived)](LedgerClaim claim,
                                                                          ArrivalFound found) {
                         OnClaimed(name, claim, ticket, arrived, std::move(found));
                       });
      },
      [](const Message&) {});
}

template <typename Value>
void DeliveryRecordOf<Value>::ArriveClaimed(const std::string& key, Clock::time_point now,
                                            Waiter waiter,
                                            std::function<void(const Arrival&)> arrived,
                                            const LedgerClaim& claim) {
  Join(
      key, now, std::move(waiter), std::move(arrived),
      [this, &claim](const std::string& name, std::uint64_t ticket,
                     std::function<void(const Arrival&)> arrived) {
        // The claim was made by another ledger's Arrive on this instance's behalf; adopting it
        // keeps the lease alive as if made here.
        if (claim.mine) ledger_.Adopt(name);
        OnClaimed(name, claim, ticket, arrived, {});
      },
      [this, &claim, &key](const Message& message) {
        // Taken over in the trip while the record waits for another instance's work: given
        // back, and the record hears of it and takes the work over as it would have.
        if (claim.mine && message.workTicket == 0 && !message.claiming && !message.answer) {
          ledger_.Release(NameOf(key), [] {});
        }
      });
}

template <typename Value>
void DeliveryRecordOf<Value>::Join(
    const std::string& key, Clock::time_point now, Waiter waiter,
    std::function<void(const Arrival&)> arrived,
    const std::function<void(const std::string& name, std::uint64_t ticket,
                             std::function<void(const Arrival&)> arrived)>& claim,
    const std::function<void(const Message&)>& known) {
  // Expired answers go first, so a delivery after expiry starts the message anew.
  DropExpired(now);
  const std::uint64_t ticket = nextTicket_++;
  // A keyless delivery is a message of its own: always worked here and never claimed, even with a
  // shared ledger.
  if (key.empty()) {
    const std::string name = "#" + std::to_string(ticket);
    Message& message = messages_[name];
    message.firstArrival = now;
    message.workTicket = ticket;
    message.waiters.emplace(ticket, std::move(waiter));
    return arrived({true, now, name, ticket});
  }
  std::string name = NameOf(key);
  auto [it, inserted] = messages_.try_emplace(name);
  Message& message = it->second;
  if (!inserted) {
    known(message);
    // A known answer is given at once, the delivery counts as repeated, and no waiter is kept.
    if (message.answer) {
      const Value kept = *message.answer;
      const Clock::time_point first = message.firstArrival;
      waiter(kept, true);
      return arrived({false, first, name, ticket});
    }
    message.waiters.emplace(ticket, std::move(waiter));
    // Kept only while the work may be another instance's: it holds a copy of the delivery.
    if (!message.takeOver && message.workTicket == 0) message.takeOver = arrived;
    // While the first claim is out, the ledger's sinceFirst may still move firstArrival back, so
    // the arrival is reported after OnClaimed.
    if (message.claiming) {
      // Timed once the ledger has said when the message first came.
      message.afterClaim.push_back([this, name, ticket, arrived = std::move(arrived)] {
        const auto it = messages_.find(name);
        if (it != messages_.end()) arrived({false, it->second.firstArrival, name, ticket});
      });
      return;
    }
    return arrived({false, message.firstArrival, name, ticket});
  }
  message.firstArrival = now;
  message.waiters.emplace(ticket, std::move(waiter));
  // With nobody to share with, the first delivery's ticket becomes the work's own at once.
  if (!ledger_.shared()) {
    message.workTicket = ticket;
    return arrived({true, now, name, ticket});
  }
  // While `claiming` is set, later deliveries queue in afterClaim until OnClaimed runs.
  message.claiming = true;
  claim(name, ticket, std::move(arrived));
}

template <typename Value>
void DeliveryRecordOf<Value>::OnClaimed(const std::string& name, const LedgerClaim& claim,
                                        std::uint64_t ticket,
                                        const std::function<void(const Arrival&)>& arrived,
                                        ArrivalFound found) {
  const auto it = messages_.find(name);
  if (it == messages_.end()) return;  // not settled yet, so never dropped; but be safe
  Message& message = it->second;
  message.claiming = false;
  std::vector<std::function<void()>> after = std::move(message.afterClaim);
  message.afterClaim.clear();
  // A claim taken over from an instance that is gone keeps the message's first arrival.
  const Clock::time_point now = Clock::now();
  // sinceFirst only moves the first arrival back: a ledger that first saw the message 3 s ago sets
  // it to now minus 3 s if that is earlier.
  message.firstArrival = std::min(message.firstArrival, now - claim.sinceFirst);
  if (claim.mine) {
    // This ticket marks its waiter as the work's own; waiters with any other ticket are told they
    // are repeats.
    message.workTicket = ticket;
    arrived({true, message.firstArrival, name, ticket, false, std::move(found)});
  } else {
    const Clock::time_point first = message.firstArrival;
    if (!message.takeOver) message.takeOver = arrived;
    // Only a message with no answer yet waits elsewhere, with an unanswered deadline and ticks to
    // enforce it.
    if (!claim.answer && !message.answer) {
      message.unansweredAt = now + unansweredAfter_;
      elsewhere_.insert(name);
      ScheduleTick();
    }
    arrived({false, first, name, ticket});
    // An answer the ledger already holds is delivered after `arrived`, so the arrival is reported
    // before its answer.
    if (claim.answer) DeliverFromLedger(name, *claim.answer);
  }
  // Deliveries that came during the claim learn the settled first arrival only now.
  for (auto& call : after) call();
}

template <typename Value>
void DeliveryRecordOf<Value>::TakeOver(const std::string& name) {
  const auto it = messages_.find(name);
  // A takeover needs a kept delivery to hand the work to, and no claim of its own already out.
  if (it == messages_.end() || it->second.claiming || !it->second.takeOver) return;
  it->second.claiming = true;
  ledger_.Claim(name, [this, name](LedgerClaim claim) { OnTakeOverClaimed(name, claim); });
}

template <typename Value>
void DeliveryRecordOf<Value>::OnTakeOverClaimed(const std::string& name, const LedgerClaim& claim) {
  const auto it = messages_.find(name);
  if (it == messages_.end()) {
    // Released meanwhile: this instance is stopping, and gives the claim back too.
    if (claim.mine) ledger_.Release(name, [] {});
    return;
  }
  Message& message = it->second;
  message.claiming = false;
  std::vector<std::function<void()>> after = std::move(message.afterClaim);
  message.afterClaim.clear();
  // An answer that came meanwhile wins over the takeover.
  if (claim.answer) {
    DeliverFromLedger(name, *claim.answer);
  } else if (claim.mine && !message.answer) {
    elsewhere_.erase(name);
    // Every delivery here is a repeat of one made elsewhere: none is the work's own.
    message.workTicket = 0;
    const std::function<void(const Arrival&)> takeOver = std::move(message.takeOver);
    message.takeOver = nullptr;
    // The work starts from the delivery kept in takeOver, under ticket 0, so each waiter whose
    // ticket differs is told it is a repeat when the answer comes.
    takeOver({true, message.firstArrival, name, 0, true});
  } else if (!message.answer) {
    // Another instance took it over first: its answer gets the time the first one had.
    message.unansweredAt = Clock::now() + unansweredAfter_;
  }
  for (auto& call : after) call();
}

template <typename Value>
void DeliveryRecordOf<Value>::Release(const std::string& name, std::function<void()> done) {
  const auto it = messages_.find(name);
  if (it != messages_.end()) {
    // The message leaves the record before any waiter is called, so a waiter that calls back finds
    // it gone; each is flagged repeated unless it holds the work's ticket.
    std::map<std::uint64_t, Waiter> waiters = std::move(it->second.waiters);
    const std::uint64_t workTicket = it->second.workTicket;
    messages_.erase(it);
    elsewhere_.erase(name);
    for (auto& [ticket, waiter] : waiters)
      waiter(RecordValue<Value>::Released(), ticket != workTicket);
  }
  // Names that are only this instance's, and unshared ledgers, are done with at once.
  if (!SharedWithOthers(name)) return done();
  ledger_.Release(name, std::move(done));
}

template <typename Value>
void DeliveryRecordOf<Value>::GiveUp(const std::string& name, std::uint64_t ticket,
                                     std::function<void(bool)> done) {
  const auto it = messages_.find(name);
  if (it == messages_.end()) return done(false);
  const auto found = it->second.waiters.find(ticket);
  if (found == it->second.waiters.end()) return done(false);  // answered already
  Waiter waiter = std::move(found->second);
  it->second.waiters.erase(found);
  // Fixed now, before the ledger answers, since the message may change or go meanwhile.
  const bool repeated = ticket != it->second.workTicket;
  if (!SharedWithOthers(name)) {
    // Settle reports gaveUp back, so the instance working the message learns that a delivery went
    // unanswered.
    it->second.gaveUp = true;
    return done(true);
  }
  ledger_.GiveUp(name, [this, name, repeated, waiter = std::move(waiter),
                        done = std::move(done)](LedgerGiveUp outcome) {
    const auto it = messages_.find(name);
    // The ledger had the answer: this delivery gets it after all and is not given up; bytes that
    // do not decode give the unanswered value.
    if (outcome.reached && outcome.answer) {
      waiter(RecordValue<Value>::Decode(*outcome.answer).value_or(RecordValue<Value>::Unanswered()),
             repeated);
      return done(false);
    }
    // Out of the ledger's reach, what this instance knows decides: an answer here came first.
    if (!outcome.reached && it != messages_.end() && it->second.answer) {
      const Value kept = *it->second.answer;
      waiter(kept, repeated);
      return done(false);
    }
    // The message may have been dropped while the ledger answered; the give-up is reported all the
    // same.
    if (it != messages_.end()) it->second.gaveUp = true;
    done(true);
  });
}

template <typename Value>
void DeliveryRecordOf<Value>::Settle(const std::string& name, const Value& answer,
                                     Clock::time_point now, std::function<void(bool)> done,
                                     std::chrono::milliseconds sharedFor) {
  DropExpired(now);
  // A message dropped or released meanwhile is made anew, so the answer is still kept for later
  // deliveries.
  messages_.try_emplace(name);
  Deliver(name, answer, now);
  if (!SharedWithOthers(name)) {
    const auto it = messages_.find(name);
    // Unshared, the result is whether a delivery here was given the empty reply before the answer.
    return done(it != messages_.end() && it->second.gaveUp);
  }
  ledger_.Settle(name, RecordValue<Value>::Encode(answer), sharedFor,
                 [this, name, done = std::move(done)](LedgerSettled settled) {
                   // Given up here meanwhile counts too (the ledger was out of reach, say).
                   const auto it = messages_.find(name);
                   done(settled.gaveUp || (it != messages_.end() && it->second.gaveUp));
                 });
}

template <typename Value>
void DeliveryRecordOf<Value>::Deliver(const std::string& name, Value answer,
                                      Clock::time_point now) {
  const auto it = messages_.find(name);
  if (it == messages_.end()) return;
  Message& message = it->second;
  message.answer = answer;
  message.keptUntil = now + answerKept_;
  // Each delivery of an answer queues an expiry of its own, so a message settled twice has two
  // entries, and DropExpired keeps it until its latest keptUntil.
  expiries_.emplace_back(message.keptUntil, name);
  ScheduleExpiry();
  elsewhere_.erase(name);
  // With an answer there is no work left to take over.
  message.takeOver = nullptr;
  std::map<std::uint64_t, Waiter> waiters = std::move(message.waiters);
  // Waiters are moved out before any is called, so a waiter that calls back into the record finds
  // none left to answer twice.
  message.waiters.clear();
  const std::uint64_t workTicket = message.workTicket;
  // `answer` is this call's own copy: a waiter may touch the record.
  for (auto& [ticket, waiter] : waiters) waiter(answer, ticket != workTicket);
}

template <typename Value>
bool DeliveryRecordOf<Value>::SharedWithOthers(const std::string& name) const {
  // Needs both a shared ledger and a name that is not a keyless "#" name.
  return ledger_.shared() && !IsOwnOnly(name);
}

template <typename Value>
void DeliveryRecordOf<Value>::DeliverFromLedger(const std::string& name, const std::string& bytes) {
  Deliver(name, RecordValue<Value>::Decode(bytes).value_or(RecordValue<Value>::Unanswered()),
          Clock::now());
}

template <typename Value>
void DeliveryRecordOf<Value>::LookUpWaiting() {
  if (elsewhere_.empty()) return;
  // The names are copied because the set may change before the ledger answers; each is checked
  // again then.
  std::vector<std::string> names(elsewhere_.begin(), elsewhere_.end());
  ledger_.LookUp(names, [this, names](std::vector<LedgerEntry> entries) {
    for (size_t i = 0; i < names.size() && i < entries.size(); ++i) {
      if (!elsewhere_.contains(names[i])) continue;
      if (entries[i].answer) {
        DeliverFromLedger(names[i], *entries[i].answer);
        continue;
      }
      const auto it = messages_.find(names[i]);
      if (it == messages_.end()) continue;
      // A takeover needs two lookups in a row that find the message unclaimed: the first only
      // records it in seenUnclaimed, and a claimed entry clears the mark.
      const bool seenBefore = std::exchange(it->second.seenUnclaimed, !entries[i].claimed);
      if (seenBefore && !entries[i].claimed) TakeOver(names[i]);
    }
  });
}

template <typename Value>
void DeliveryRecordOf<Value>::Tick() {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> unanswered;
  for (const std::string& name : elsewhere_) {
    const auto it = messages_.find(name);
    if (it == messages_.end() || it->second.unansweredAt <= now) unanswered.push_back(name);
  }
  // Collected first, because Deliver erases names from elsewhere_.
  for (const std::string& name : unanswered) Deliver(name, RecordValue<Value>::Unanswered(), now);
  // Lookups ride on the tick but run at most once per kLookUpEvery.
  if (now >= nextLookUp_) {
    nextLookUp_ = now + kLookUpEvery;
    LookUpWaiting();
  }
  ScheduleTick();
}

template <typename Value>
void DeliveryRecordOf<Value>::ScheduleTick() {
  // Ticks stop once nothing waits elsewhere; OnClaimed schedules them again when a message starts
  // waiting.
  if (!elsewhere_.empty()) tick_.After(kTick, [this] { Tick(); });
}

template <typename Value>
void DeliveryRecordOf<Value>::ScheduleExpiry() {
  if (expiries_.empty()) return;
  // The timer waits for the front entry; DropExpired pops every due entry, and the new front is
  // scheduled in turn.
  expiry_.At(expiries_.front().first, [this] {
    DropExpired(Clock::now());
    ScheduleExpiry();
  });
}

template <typename Value>
void DeliveryRecordOf<Value>::DropExpired(Clock::time_point now) {
  while (!expiries_.empty() && expiries_.front().first <= now) {
    const auto it = messages_.find(expiries_.front().second);
    // A message settled again since has a later expiry of its own further on in the queue.
    if (it != messages_.end() && it->second.answer && it->second.keptUntil <= now) {
      messages_.erase(it);
    }
    expiries_.pop_front();
  }
  // A map never gives back the buckets a burst made it grow: an emptied one is made anew.
  if (messages_.empty() && messages_.bucket_count() > kBucketsKept) {
    std::unordered_map<std::string, Message>().swap(messages_);
  }
}

// Built for two value types: answers to messages and the outcomes of title searches.
template class DeliveryRecordOf<Answer>;
template class DeliveryRecordOf<TitleOutcome>;

}  // namespace qf
