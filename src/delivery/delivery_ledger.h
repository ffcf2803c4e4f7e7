// What the instances of one account tell each other about deliveries, in bytes: which instance
// works on a message, its answer, and whether a delivery of it was given the empty reply.
// DeliveryRecord (delivery/delivery_record.h) keeps everything about this instance's own
// deliveries and asks the ledger only what another instance may know.
//
// A message is named by an opaque name (the record passes a digest of its key, so no follower id
// leaves the process). Every time a ledger compares comes from one clock of its own, so
// instances whose clocks disagree still agree on when a message first came.
//
// A claim is a lease: the ledger keeps it alive while the instance lives and has neither settled
// nor released the message, and it lapses within seconds of the instance's end. A message whose
// claim lapsed or was released is claimed again by the next instance that asks (the first arrival
// is kept, so WeChat's last delivery is still told apart).
//
// Threads: a ledger is made for one io_context; every call is made, and every callback called,
// on the thread that runs it. Each call's callback is called exactly once while the ledger lives
// (possibly before the call returns), within a bounded time: a ledger that cannot be reached
// answers as "not reached" instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"

namespace qf {

class DeliveryLedger;

struct LedgerClaim {
  // This instance is to work on the message: it claimed it first, took over a claim that lapsed or
  // was released, or the ledger could not be reached.
  bool mine = true;
  // How long ago the message's first delivery came (by the ledger's clock), and, when another
  // instance works on it, its answer once one is stored.
  std::chrono::milliseconds sinceFirst{0};
  std::optional<std::string> answer;
};

// What the ledger knows of a message worked on elsewhere.
struct LedgerEntry {
  std::optional<std::string> answer;
  // Some instance holds its claim (or the ledger could not be reached, which says nothing):
  // false means nobody works on it, and it is there to be claimed.
  bool claimed = true;
};

// What the first delivery of a message needs before its work besides the claim, asked in the
// claim's own trip where the ledger can (a shared one runs it all as one script; the others do
// none of it). The parts run only when this instance is to work on the message, in this order,
// each only when the one before lets the work go on: the answer kept for the follower (none
// kept), the follower's limit (allowed), the claim of the title's one search.
struct ArrivalAsk {
  std::string follower;    // the follower's private name, for the next two
  bool takeKept = false;   // takes the oldest answer kept for the follower
  unsigned perMinute = 0;  // counts the message against the follower's limit; 0: not counted
  // Claims `title` (a record name) in `titleLedger`, which the record of titles then adopts.
  DeliveryLedger* titleLedger = nullptr;
  std::string title;
};

// What came of an ArrivalAsk. A part left empty was not done (not asked, not reached, or a part
// before it stopped the work) and is asked of its own store when it is wanted.
struct ArrivalFound {
  std::optional<KeptAnswers::Taken> kept;
  std::optional<FollowerLimit::Verdict> verdict;
  std::optional<LedgerClaim> title;
};

struct LedgerSettled {
  bool reached = false;
  bool gaveUp = false;  // a delivery of the message was given the empty reply before the answer
};

struct LedgerGiveUp {
  bool reached = false;
  std::optional<std::string> answer;  // the answer came first: the delivery gets it after all
};

class DeliveryLedger {
 public:
  // Answers settled by other instances, as they come; messages another instance released
  // unanswered; and a call each time either may have been missed (the ledger was out of reach and
  // is back), so that waiting ones are looked up.
  struct Watcher {
    std::function<void(const std::string& name, const std::string& answer)> onAnswer;
    std::function<void(const std::string& name)> onReleased;
    std::function<void()> onResumed;
  };

  virtual ~DeliveryLedger() = default;

  // False when nothing here is seen by another instance: the record then skips every call.
  virtual bool shared() const = 0;
  // Once, before any other call.
  virtual void Watch(Watcher watcher) = 0;

  // A delivery of a message this instance has not seen: which instance works on it.
  virtual void Claim(const std::string& name, std::function<void(LedgerClaim)> done) = 0;
  // The claim, and what `also` asks, in one trip where the ledger can; here the claim alone.
  virtual void Arrive(const std::string& name, const ArrivalAsk& also,
                      std::function<void(LedgerClaim, ArrivalFound)> done) {
    (void)also;
    Claim(name, [done = std::move(done)](LedgerClaim claim) { done(std::move(claim), {}); });
  }
  // This instance holds the claim of `name` that another ledger's Arrive made for this one: kept
  // alive as a claim made here would be.
  virtual void Adopt(const std::string& name) { (void)name; }
  // The answer to a message this instance worked on, for every instance's deliveries, kept for
  // later ones for `kept`.
  virtual void Settle(const std::string& name, std::string answer, std::chrono::milliseconds kept,
                      std::function<void(LedgerSettled)> done) = 0;
  // A message this instance claimed and will not answer (it is stopping): its claim goes, and
  // instances waiting for it are told, so that one of them takes the work over.
  virtual void Release(const std::string& name, std::function<void()> done) = 0;
  // A delivery here is given the empty reply unless the answer is already there.
  virtual void GiveUp(const std::string& name, std::function<void(LedgerGiveUp)> done) = 0;
  // What is known of `names`, in their order.
  virtual void LookUp(const std::vector<std::string>& names,
                      std::function<void(std::vector<LedgerEntry>)> done) = 0;
};

// The ledger of an instance that shares with none: every message is its own, and nothing is
// stored elsewhere.
class LocalLedger : public DeliveryLedger {
 public:
  bool shared() const override { return false; }
  void Watch(Watcher) override {}
  void Claim(const std::string&, std::function<void(LedgerClaim)> done) override {
    done(LedgerClaim{});
  }
  void Settle(const std::string&, std::string, std::chrono::milliseconds,
              std::function<void(LedgerSettled)> done) override {
    done(LedgerSettled{true, false});
  }
  void Release(const std::string&, std::function<void()> done) override { done(); }
  void GiveUp(const std::string&, std::function<void(LedgerGiveUp)> done) override {
    done(LedgerGiveUp{true, std::nullopt});
  }
  void LookUp(const std::vector<std::string>& names,
              std::function<void(std::vector<LedgerEntry>)> done) override {
    done(std::vector<LedgerEntry>(names.size()));
  }
};

}  // namespace qf
