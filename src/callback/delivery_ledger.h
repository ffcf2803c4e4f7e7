// What the instances of one account tell each other about deliveries, in bytes: which instance
// works on a message, its answer, and whether a delivery of it was given the empty reply.
// DeliveryRecord (callback/delivery_record.h) keeps everything about this instance's own
// deliveries and asks the ledger only what another instance may know.
//
// A message is named by an opaque name (the record passes a digest of its key, so no follower id
// leaves the process). Every time a ledger compares comes from one clock of its own, so
// instances whose clocks disagree still agree on when a message first came.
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

namespace qf {

struct LedgerClaim {
  // This instance is to work on the message: it claimed it, or the ledger could not be reached.
  bool mine = true;
  // Otherwise: how long ago the message's first delivery came (by the ledger's clock), and its
  // answer when one is stored.
  std::chrono::milliseconds sinceFirst{0};
  std::optional<std::string> answer;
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
  // Answers settled by other instances, as they come; and a call each time answers may have been
  // missed (the ledger was out of reach and is back), so that waiting ones are looked up.
  struct Watcher {
    std::function<void(const std::string& name, const std::string& answer)> onAnswer;
    std::function<void()> onResumed;
  };

  virtual ~DeliveryLedger() = default;

  // False when nothing here is seen by another instance: the record then skips every call.
  virtual bool shared() const = 0;
  // Once, before any other call.
  virtual void Watch(Watcher watcher) = 0;

  // A delivery of a message this instance has not seen: which instance works on it.
  virtual void Claim(const std::string& name, std::function<void(LedgerClaim)> done) = 0;
  // The answer to a message this instance worked on, for every instance's deliveries.
  virtual void Settle(const std::string& name, std::string answer,
                      std::function<void(LedgerSettled)> done) = 0;
  // A delivery here is given the empty reply unless the answer is already there.
  virtual void GiveUp(const std::string& name, std::function<void(LedgerGiveUp)> done) = 0;
  // The stored answers of `names`, in their order (nullopt: none, or not reached).
  virtual void LookUp(const std::vector<std::string>& names,
                      std::function<void(std::vector<std::optional<std::string>>)> done) = 0;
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
  void Settle(const std::string&, std::string, std::function<void(LedgerSettled)> done) override {
    done(LedgerSettled{true, false});
  }
  void GiveUp(const std::string&, std::function<void(LedgerGiveUp)> done) override {
    done(LedgerGiveUp{true, std::nullopt});
  }
  void LookUp(const std::vector<std::string>& names,
              std::function<void(std::vector<std::optional<std::string>>)> done) override {
    done(std::vector<std::optional<std::string>>(names.size()));
  }
};

}  // namespace qf
