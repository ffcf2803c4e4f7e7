// What the instances of one account share: the record of repeated deliveries, the access token,
// WeChat's callback addresses, the follower limits and the answers kept for followers. Kept in
// this process when the settings name no Redis; shared through Redis when they do
// (cluster/redis_ledger.h and cluster/redis_token_store.h say how).
//
// Built once at start. tokens() may be used from any thread and lives as long as the
// SharedState, as does callbackLists(); Ledger(), FollowerLimits(), FollowerHintStores() and
// KeptAnswerStores() give what makes the endpoint's ledger (and the others) on its loop (empty:
// nothing is shared), and the SharedState must outlive what it makes. What is made for one loop
// shares that loop's two links to Redis (redis/redis_loop_links.h); the threads that may wait share
// one more. With sentinels, each loop also listens to one sentinel at a time for the primary
// moving, and every link then connects to the new one.
//
// The password (in the address, or the first line of a file read at start and by ReloadPassword)
// goes to the links' credentials and nowhere else: no log line, page or error text carries it.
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
#include "delivery/follower_hints.h"
#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"
#include "redis/redis_address.h"
#include "redis/redis_outage_log.h"
#include "redis/redis_target.h"

namespace qf {

class RedisLink;
struct RedisLoopLinks;

// The settings file's "cluster" section.
struct ClusterSettings {
  // "" for this process alone, else an address as redis/redis_address.h says.
  std::string redis;
  std::string keyPrefix;
  // The password when `redis` carries none: the first line of this file.
  std::string passwordFile;
  std::string sentinelPassword;  // the sentinels' own
  // The file is the one systemd hands the service: it wins over a password in `redis` too.
  bool passwordFileWins = false;
};

class SharedState {
 public:
  // An address that is none of the forms is said on standard error, and everything is kept in
  // this process. `report` (may be empty) hears when Redis at `where` cannot be reached, refuses
  // the password, and when it is back, from any thread.
  using HealthReport =
      std::function<void(std::string_view where, RedisOutageLog::Said said, std::string_view why)>;
  explicit SharedState(const ClusterSettings& settings, HealthReport report = {});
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
  using FollowerHintsMaker = std::function<std::unique_ptr<FollowerHints>(asio::io_context&)>;
  FollowerHintsMaker FollowerHintStores();
  using KeptAnswersMaker = std::function<std::unique_ptr<KeptAnswers>(asio::io_context&)>;
  KeptAnswersMaker KeptAnswerStores();
  AccessTokenStore& tokens() { return *tokens_; }
  CallbackListShare& callbackLists() { return *callbackLists_; }
  LateReplyShare& lateReplies() { return *lateReplies_; }
  OperatorShare& operatorChanges() { return *operatorChanges_; }

  // Reads the password file again (a reload), when the address carries no password: connections
  // made afterwards use it. Any thread.
  void ReloadPassword(const std::string& passwordFile);

  // How Redis is now, for the status page and the health check.
  struct RedisState {
    std::string where;                               // "" without Redis
    std::optional<RedisOutageLog::Trouble> trouble;  // nullopt while it is shared
  };
  RedisState redisState() const;

 private:
  // The links of `io`'s loop, made by the first maker called for it.
  std::shared_ptr<RedisLoopLinks> LinksFor(asio::io_context& io);

  std::optional<RedisAddress> address_;  // its password left out
  bool passwordInAddress_ = false;
  const std::string keyPrefix_;
  std::shared_ptr<RedisAuth> auth_;
  RedisTarget target_;
  RedisTarget sentinels_;  // with sentinels: the sentinels in turn, for "+switch-master"
  std::unique_ptr<RedisOutageLog> log_;
  std::unique_ptr<RedisOutageLog> sentinelLog_;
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
