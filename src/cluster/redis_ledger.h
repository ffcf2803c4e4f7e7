// The ledger of deliveries shared by the instances that name the same Redis: a repeated delivery
// that lands on another instance than the first waits for, and gets, the first one's answer, and
// no outside request is made twice.
//
// How it uses Redis (every key under the prefix and named by the record's digest of the message,
// so no follower id is stored; a lease expires when it is not renewed, every other key
// DeliveryRecord::kAnswerKept after it is last written). Redis runs a script at a time, so each
// step below is atomic across instances; every time the steps compare is Redis's own (TIME), so
// instances' clocks need not agree.
// - Claim: `SET <prefix>delivery:<name> <now, ms> NX PX 30000` and the lease
//   `SET <prefix>lease:<name> <instance> PX <lease>`. When another instance set it first, the
//   script returns how long ago that was and `GET <prefix>answer:<name>`; with no answer and no
//   lease (its holder released it or is gone), the lease is taken over. Of instances racing
//   exactly one works on the message, and the others can tell WeChat's last delivery and get the
//   answer at once if it is there.
// - The leases of messages this instance claimed and has not settled or released are renewed
//   every third of the lease, all in one script (only those it still holds), for at most
//   kLeaseRenewedFor: an instance that ends without a word loses its claims within the lease.
// - Release: `DEL <prefix>lease:<name>` when it is this instance's, and `PUBLISH <prefix>answers`
//   of the name with no answer, so that an instance with a delivery waiting takes it over.
// - Settle: `SET <prefix>answer:<name>`, `PEXPIRE` of the delivery key, `DEL` of the lease,
//   `PUBLISH <prefix>answers <name><answer>`, and `EXISTS <prefix>gaveup:<name>`.
// - GiveUp: the answer when it is stored, or else `SET <prefix>gaveup:<name> 1`. Since Settle
//   and GiveUp are each one script, exactly one comes first: the delivery gets the answer and
//   it is not sent late, or it gets the empty reply and Settle reports it given up.
// - The channel `<prefix>answers` is watched on the loop's subscription, beside the other channels.
// - Arrive: the claim, with what the message needs before its work (the answer kept for the
//   follower, the follower's limit, the claim of the title's search in the title ledger's keys),
//   as one script (cluster/arrival_scripts.h): one round trip before the work starts.
// - An answer whose Settle could not reach Redis is settled again every kSettleAgainEvery until
//   it goes through or kAnswerKept has passed, so deliveries on other instances still get it.
// - LookUp: MGET of each name's answer and lease, 128 names at a time.
//
// Every script runs by its digest. Everything is asynchronous on the endpoint's loop, over the
// loop's two links (redis/redis_loop_links.h): a step that cannot reach Redis within
// kRedisTimeout answers "not reached", and the record goes on with what this instance knows.
// Threads and callbacks as DeliveryLedger.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "delivery/delivery_ledger.h"
#include "loop/one_shot_timer.h"
#include "redis/redis_loop_links.h"

namespace qf {

class RedisLedger : public DeliveryLedger {
 public:
  static constexpr std::chrono::milliseconds kSettleAgainEvery{250};
  static constexpr std::chrono::milliseconds kLease{3000};
  // Longer than any message's work (60 s from its first delivery): a claim the record never
  // settled or released is not kept alive for ever.
  static constexpr std::chrono::seconds kLeaseRenewedFor{65};

  // `links`: the loop's; `lease` how long a claim lasts without renewal (tests shorten it).
  RedisLedger(asio::io_context& io, std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix,
              std::chrono::milliseconds lease = kLease);
  ~RedisLedger() override;

  bool shared() const override { return true; }
  void Watch(Watcher watcher) override;
  void Claim(const std::string& name, std::function<void(LedgerClaim)> done) override;
  void Arrive(const std::string& name, const ArrivalAsk& also,
              std::function<void(LedgerClaim, ArrivalFound)> done) override;
  void Adopt(const std::string& name) override { Hold(name); }
  void Settle(const std::string& name, std::string answer, std::chrono::milliseconds kept,
              std::function<void(LedgerSettled)> done) override;
  void Release(const std::string& name, std::function<void()> done) override;
  void GiveUp(const std::string& name, std::function<void(LedgerGiveUp)> done) override;
  void LookUp(const std::vector<std::string>& names,
              std::function<void(std::vector<LedgerEntry>)> done) override;

  // Whether answers published by other instances reach this one now (for tests).
  bool subscribed() const { return links_->channels.subscribed(); }

 private:
  using Clock = std::chrono::steady_clock;

  std::string KeyOf(std::string_view kind, const std::string& name) const;
  void RunSettle(const std::string& name, const std::string& answer, std::chrono::milliseconds kept,
                 std::function<void(LedgerSettled)> done);
  void SettleAgainLater();
  void SettleAgain();
  void Hold(const std::string& name);
  void RenewLater();
  void Renew();

  const std::string prefix_;
  const std::string channel_;
  const std::string owner_;  // names this instance's leases: random, new every start
  const std::chrono::milliseconds lease_;
  const std::shared_ptr<RedisLoopLinks> links_;
  RedisAsyncLink& commands_;
  // Answers whose Settle did not reach Redis, by name: the answer, how long it is kept, and the
  // time after which nobody can want it.
  struct Unsettled {
    std::string answer;
    std::chrono::milliseconds kept;
    Clock::time_point until;
  };
  std::map<std::string, Unsettled> unsettled_;
  OneShotTimer settleAgain_;
  // The leases this instance holds, with when each was claimed.
  std::map<std::string, Clock::time_point> leases_;
  OneShotTimer renew_;
};

}  // namespace qf
