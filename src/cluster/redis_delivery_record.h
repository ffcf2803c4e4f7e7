// The record of deliveries shared by the instances that name the same Redis: a repeated delivery
// that lands on another instance than the first waits for, and gets, the first one's answer, and
// no outside request is made twice.
//
// How it uses Redis (every key under the prefix, named by the SHA-1 of the message's key, so no
// follower id is stored; every key expires DeliveryRecord::kAnswerKept after it is last written):
// - Arrive, the first delivery seen by this instance: one script runs
//   `SET <prefix>delivery:<hash> <first arrival, Unix ms> NX PX 30000`; when that fails it returns
//   the first arrival and `GET <prefix>answer:<hash>`. Redis runs scripts one at a time, so of two
//   instances racing exactly one sets the key and does the work; the other learns when the first
//   delivery came (to tell WeChat's last delivery) and gets the answer at once if it is there.
// - Finish: one script `SET <prefix>answer:<hash> <answer> PX 30000`, `PEXPIRE` of the delivery
//   key, `PUBLISH <prefix>answers <hash><answer>`, and returns `EXISTS <prefix>gaveup:<hash>`.
// - GiveUp (WeChat's last delivery given the empty reply): one script returns the answer when it
//   is stored, or else `SET <prefix>gaveup:<hash> 1 PX 30000`. Since Finish and GiveUp are each
//   one script, exactly one of them comes first: either the delivery gets the answer and the
//   answer is not sent late, or it gets the empty reply and Finish reports it given up.
// - Every instance subscribes to `<prefix>answers` and hands each answer to its own waiting
//   deliveries. A waiting delivery is registered here before Arrive's script runs, so a publish
//   cannot slip between the script and the wait. Whatever else loses a publish (a subscription
//   dropped and made again, a reply that came too late), the answers of the waiting deliveries
//   are also looked up with one MGET every kLookUpEvery, and at once when the subscription
//   stands again.
// - An answer whose Finish script failed is kept and its script run again every
//   RedisSubscription::kTick until it goes through or kAnswerKept has passed, so deliveries on
//   other instances still get it after a passing failure.
//
// When Redis cannot be reached (or does not answer within kRedisTimeout), each step goes on with
// what this instance knows: a delivery seen first here is worked on here, waiting deliveries
// are answered by this instance's Finish or, when the instance working on them never publishes,
// given the empty reply after `unansweredAfter`. A repeat on another instance may then repeat
// the work. Any thread; waiters are called without a lock held, from the thread that calls
// Finish, Arrive or GiveUp, or the subscription's thread.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "callback/in_process_delivery_record.h"
#include "cluster/redis_link.h"
#include "cluster/redis_subscription.h"

namespace qf {

class RedisDeliveryRecord : public DeliveryRecord {
 public:
  static constexpr std::chrono::seconds kLookUpEvery{1};

  // `link` and `log` (the one behind `link`) must outlive the record. `unansweredAfter`: how long
  // a delivery waits for another instance's answer before it gets the empty reply.
  RedisDeliveryRecord(RedisLink& link, RedisOutageLog& log, std::string keyPrefix,
                      std::chrono::milliseconds unansweredAfter = kAnswerKept);
  ~RedisDeliveryRecord() override;

  Arrival Arrive(const std::string& key, Clock::time_point now, Waiter waiter) override;
  bool GiveUp(const std::string& key, std::uint64_t ticket) override;
  bool Finish(const std::string& key, const Answer& answer, Clock::time_point now) override;

  // Whether answers published by other instances reach this one now (for tests).
  bool subscribed() const { return subscription_.subscribed(); }

 private:
  std::string KeyOf(std::string_view kind, const std::string& hash) const;
  // Answers from other instances.
  void OnPublished(std::string_view message);
  // Runs the Finish script; false when Redis could not be reached. `gaveUp`: what it said.
  bool Publish(const std::string& hash, const std::string& encoded, bool* gaveUp);
  void LookUpWaiting();
  // On the subscription's thread every RedisSubscription::kTick.
  void OnTick();
  void PublishAgain();
  void GiveUpUnanswered();
  void StopWaiting(const std::string& hash);

  RedisLink& link_;
  const std::string prefix_;
  const std::string channel_;
  const std::chrono::milliseconds unansweredAfter_;
  // Every delivery that reached this instance, by the hash of its key: their waiters, and the
  // answers for later deliveries.
  InProcessDeliveryRecord local_;
  std::mutex waitingMutex_;
  // Guarded by waitingMutex_: messages worked on by another instance that deliveries here wait
  // for, with when to give up on them.
  std::map<std::string, Clock::time_point> waiting_;
  std::mutex unpublishedMutex_;
  // Guarded by unpublishedMutex_: answers whose Finish script failed, by hash, with the time
  // after which nobody can want them.
  std::map<std::string, std::pair<std::string, Clock::time_point>> unpublished_;
  Clock::time_point nextLookUp_;    // the subscription's thread only
  RedisSubscription subscription_;  // last: its thread uses everything above
};

}  // namespace qf
