// What the instances of one account share: the record of repeated deliveries, the access token,
// WeChat's callback addresses, the follower limits and the answers kept for followers. Kept in
// this process when the settings name no Redis; shared through Redis when they do
// (cluster/redis_ledger.h and cluster/redis_token_store.h say how).
//
// Built once at start. tokens() may be used from any thread and lives as long as the
// SharedState, as does callbackLists(); Ledger(), FollowerLimits() and KeptAnswerStores() give
// what makes the endpoint's ledger (and the others) on its loop (empty: nothing is shared), and
// the SharedState must outlive what it makes. What is made for one loop shares that loop's two
// links to Redis (redis/redis_loop_links.h); the threads that may wait share one more.
#pragma once

#include <asio.hpp>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cluster/access_token_store.h"
#include "cluster/callback_list_share.h"
#include "cluster/late_reply_share.h"
#include "cluster/operator_share.h"
#include "delivery/delivery_ledger.h"
#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"
#include "redis/redis_address.h"
#include "redis/redis_outage_log.h"

namespace qf {

class RedisLink;
struct RedisLoopLinks;

class SharedState {
 public:
  // `redis`: "" for this process alone, else "redis://HOST:PORT[/DB]" or "unix:PATH". An address
  // that is neither is said on standard error, and everything is kept in this process.
  // `report` (may be empty) hears when Redis at `where` cannot be reached and when it is back,
  // from any thread.
  using HealthReport =
      std::function<void(std::string_view where, RedisOutageLog::Said said, std::string_view why)>;
  SharedState(std::string_view redis, std::string keyPrefix, HealthReport report = {});
  ~SharedState();
  SharedState(const SharedState&) = delete;
  SharedState& operator=(const SharedState&) = delete;

  // A ledger for a record named by `space` ("" for deliveries, "title:" for title searches): its
  // keys and channel have the space after the prefix.
  using LedgerMaker =
      std::function<std::unique_ptr<DeliveryLedger>(asio::io_context&, std::string_view space)>;
  LedgerMaker Ledger();
  using FollowerLimitMaker = std::function<std::unique_ptr<FollowerLimit>(asio::io_context&)>;
  FollowerLimitMaker FollowerLimits();
  using KeptAnswersMaker = std::function<std::unique_ptr<KeptAnswers>(asio::io_context&)>;
  KeptAnswersMaker KeptAnswerStores();
  AccessTokenStore& tokens() { return *tokens_; }
  CallbackListShare& callbackLists() { return *callbackLists_; }
  LateReplyShare& lateReplies() { return *lateReplies_; }
  OperatorShare& operatorChanges() { return *operatorChanges_; }

 private:
  // The links of `io`'s loop, made by the first maker called for it.
  std::shared_ptr<RedisLoopLinks> LinksFor(asio::io_context& io);

  std::optional<RedisAddress> address_;
  const std::string keyPrefix_;
  std::unique_ptr<RedisOutageLog> log_;
  std::unique_ptr<RedisLink> link_;
  std::unique_ptr<AccessTokenStore> tokens_;
  std::unique_ptr<CallbackListShare> callbackLists_;
  std::unique_ptr<LateReplyShare> lateReplies_;
  std::unique_ptr<OperatorShare> operatorChanges_;
  std::mutex loopLinksMutex_;
  // Guarded by loopLinksMutex_: each loop's links while what uses them lives.
  std::map<asio::io_context*, std::weak_ptr<RedisLoopLinks>> loopLinks_;
};

}  // namespace qf
