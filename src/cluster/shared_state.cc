#include "cluster/shared_state.h"

#include <cstdio>

#include "cluster/redis_follower_limit.h"
#include "cluster/redis_kept_answers.h"
#include "cluster/redis_ledger.h"
#include "cluster/redis_token_store.h"
#include "redis/redis_link.h"
#include "redis/redis_loop_links.h"

namespace qf {

SharedState::SharedState(std::string_view redis, std::string keyPrefix, HealthReport report)
    : keyPrefix_(std::move(keyPrefix)) {
  if (!redis.empty()) {
    address_ = ParseRedisAddress(redis);
    if (!address_) {
      std::fputs(
          "quillfern: warning: [cluster] redis is neither redis://HOST:PORT[/DB] nor unix:PATH; "
          "what instances would share is kept in this process\n",
          stderr);
    }
  }
  if (!address_) {
    tokens_ = std::make_unique<InProcessTokenStore>();
    callbackLists_ = std::make_unique<LocalCallbackListShare>();
    lateReplies_ = std::make_unique<LocalLateReplyShare>();
    operatorChanges_ = std::make_unique<LocalOperatorShare>();
    return;
  }
  log_ =
      std::make_unique<RedisOutageLog>([report = std::move(report), where = address_->Describe()](
                                           RedisOutageLog::Said said, std::string_view why) {
        if (report) report(where, said, why);
      });
  link_ = std::make_unique<RedisLink>(*address_, *log_);
  tokens_ = std::make_unique<RedisTokenStore>(*link_, keyPrefix_);
  callbackLists_ = std::make_unique<RedisCallbackListShare>(*link_, keyPrefix_);
  lateReplies_ = std::make_unique<RedisLateReplyShare>(*link_, keyPrefix_);
  operatorChanges_ = std::make_unique<RedisOperatorShare>(*link_, keyPrefix_);
}

SharedState::~SharedState() = default;

std::shared_ptr<RedisLoopLinks> SharedState::LinksFor(asio::io_context& io) {
  std::lock_guard lock(loopLinksMutex_);
  std::erase_if(loopLinks_, [](const auto& each) { return each.second.expired(); });
  std::weak_ptr<RedisLoopLinks>& held = loopLinks_[&io];
  std::shared_ptr<RedisLoopLinks> links = held.lock();
  if (!links) {
    links = std::make_shared<RedisLoopLinks>(io, *address_, *log_);
    held = links;
  }
  return links;
}

SharedState::LedgerMaker SharedState::Ledger() {
  if (!address_) return {};
  return [this](asio::io_context& io, std::string_view space) {
    return std::make_unique<RedisLedger>(io, LinksFor(io), keyPrefix_ + std::string(space));
  };
}

SharedState::FollowerLimitMaker SharedState::FollowerLimits() {
  if (!address_) return {};
  return [this](asio::io_context& io) {
    return std::make_unique<RedisFollowerLimit>(LinksFor(io), keyPrefix_);
  };
}

SharedState::KeptAnswersMaker SharedState::KeptAnswerStores() {
  if (!address_) return {};
  return [this](asio::io_context& io) {
    return std::make_unique<RedisKeptAnswers>(LinksFor(io), keyPrefix_);
  };
}

}  // namespace qf
