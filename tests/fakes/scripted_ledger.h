// A shared ledger the test scripts, standing in for Redis in the record's, the journey's and the
// endpoint's tests: every claim waits until the test answers it. Settle, GiveUp and LookUp wait
// too, or with `answerAtOnce` are answered at once, as a reachable Redis with no other instance
// would. With `onArrive` set, an arrival is answered at once as this instance's, with what
// onArrive finds of what it asks (as a ledger that does it all in one trip).
//
// Threads: the loop's, but for claimsMade and LetClaimsGo.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "delivery/delivery_ledger.h"

namespace qf::testing {

class ScriptedLedger : public DeliveryLedger {
 public:
  explicit ScriptedLedger(bool answerAtOnce = false) : answerAtOnce_(answerAtOnce) {}

  bool shared() const override { return true; }
  void Watch(Watcher watcher) override { watcher_ = std::move(watcher); }
  void Claim(const std::string& name, std::function<void(LedgerClaim)> done) override {
    claims.push_back({name, std::move(done)});
    ++claimsMade;
  }
  void Arrive(const std::string& name, const ArrivalAsk& also,
              std::function<void(LedgerClaim, ArrivalFound)> done) override {
    if (!onArrive) return DeliveryLedger::Arrive(name, also, std::move(done));
    asks.push_back(also);
    done(LedgerClaim{}, onArrive(also));
  }
  void Adopt(const std::string& name) override { adopted.push_back(name); }
  void Settle(const std::string& name, std::string answer, std::chrono::milliseconds,
              std::function<void(LedgerSettled)> done) override {
    settled.push_back(std::move(answer));
    if (answerAtOnce_) return done({true, false});
    settles.push_back({name, std::move(done)});
  }
  void GiveUp(const std::string& name, std::function<void(LedgerGiveUp)> done) override {
    if (answerAtOnce_) return done({true, std::nullopt});
    giveUps.push_back({name, std::move(done)});
  }
  void Release(const std::string& name, std::function<void()> done) override {
    released.push_back(name);
    done();
  }
  void LookUp(const std::vector<std::string>& names,
              std::function<void(std::vector<LedgerEntry>)> done) override {
    if (answerAtOnce_) return done(std::vector<LedgerEntry>(names.size()));
    lookUps.push_back({names, std::move(done)});
  }

  // Any thread: every claim waiting is answered, on `io`'s loop, as this instance's.
  void LetClaimsGo(asio::io_context& io) {
    asio::post(io, [this] {
      for (auto& claim : claims) claim.done(LedgerClaim{});
      claims.clear();
    });
  }

  template <typename Done>
  struct Call {
    std::string name;
    Done done;
  };
  std::deque<Call<std::function<void(LedgerClaim)>>> claims;
  std::deque<Call<std::function<void(LedgerSettled)>>> settles;
  std::deque<Call<std::function<void(LedgerGiveUp)>>> giveUps;
  std::deque<std::pair<std::vector<std::string>, std::function<void(std::vector<LedgerEntry>)>>>
      lookUps;
  std::vector<std::string> settled;   // what Settle was given
  std::vector<std::string> released;  // the names Release was given
  std::function<ArrivalFound(const ArrivalAsk&)> onArrive;
  std::vector<ArrivalAsk> asks;      // what arrivals asked, with onArrive set
  std::vector<std::string> adopted;  // the names Adopt was given
  std::atomic<int> claimsMade{0};    // any thread
  Watcher watcher_;

 private:
  const bool answerAtOnce_;
};

}  // namespace qf::testing
