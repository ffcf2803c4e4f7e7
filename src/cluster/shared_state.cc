/*
 * Builds what the instances share. Without a usable Redis address, in-process stores are used.
 * With one, the password is taken out of the address and placed in a RedisAuth. Outage logs are
 * made, and a target is built, either located through sentinels or plain. One RedisLink then backs
 * the token, callback-list, late-reply and operator stores. The per-loop stores come from makers
 * that share each loop's RedisLoopLinks, which are made lazily and held only weakly. The makers
 * capture this, so they must not outlive the SharedState.
 */
#include "cluster/shared_state.h"

#include <cstdio>
#include <fstream>

#include "cluster/redis_follower_hints.h"
#include "cluster/redis_follower_limit.h"
#include "cluster/redis_kept_answers.h"
#include "cluster/redis_ledger.h"
#include "cluster/redis_token_store.h"
#include "redis/redis_link.h"
#include "redis/redis_loop_links.h"
#include "redis/sentinel_locator.h"

namespace qf {

namespace {

// The first line of `path`, its line end left out; nullopt, said on standard error with
// `otherwise` (never the content), when it cannot be read.
std::optional<std::string> FirstLineOf(const std::string& path, const char* otherwise) {
  std::ifstream file(path, std::ios::binary);
  std::string line;
  // An empty file is accepted and gives "": getline fails and sets eof, so the condition is false.
  if (!file || (!std::getline(file, line) && !file.eof())) {
    std::fprintf(stderr, "quillfern: warning: cannot read redis_password_file %s: %s\n",
                 path.c_str(), otherwise);
    return std::nullopt;
  }
  // Strips the carriage return of a CRLF line end.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

SharedState::SharedState(const ClusterSettings& settings, HealthReport report)
    : keyPrefix_(settings.keyPrefix) {
  if (!settings.redis.empty()) {
    address_ = ParseRedisAddress(settings.redis);
    // An unparseable address falls through to the in-process stores below.
    if (!address_) {
      std::fputs(
          "quillfern: warning: [cluster] redis is none of "
          "redis://[USER[:PASSWORD]@]HOST:PORT[/DB], "
          "unix:PATH or redis-sentinel://[USER[:PASSWORD]@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]; "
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
  // The password goes to the credentials alone.
  std::string password = std::exchange(address_->password, std::string());
  // A password in the address is kept only when the file does not win. In that case ReloadPassword
  // also leaves it alone.
  passwordInAddress_ = !password.empty() && !settings.passwordFileWins;
  if (!passwordInAddress_ && !settings.passwordFile.empty()) {
    // An unreadable file leaves the password empty, even when the address carried one.
    password = FirstLineOf(settings.passwordFile, "Redis is asked with no password").value_or("");
  }
  auth_ = std::make_shared<RedisAuth>(address_->user, std::move(password));
  // Describe() runs after the password has been taken out, so the reported location carries none.
  log_ = std::make_unique<RedisOutageLog>(
      [report, where = address_->Describe()](RedisOutageLog::Said said, std::string_view why) {
        if (report) report(where, said, why);
      });
  // The sentinels use their own password and no user. They are tried in turn on database 0 so each
  // loop can follow a primary that moves.
  if (address_->bySentinels()) {
    const auto sentinelAuth = std::make_shared<RedisAuth>("", settings.sentinelPassword);
    target_ = {SentinelLocator(*address_, auth_, sentinelAuth), auth_, address_->database};
    sentinels_ = {SentinelsInTurn(*address_), sentinelAuth, 0};
    sentinelLog_ = std::make_unique<RedisOutageLog>(
        [report, where = address_->Describe() + " (its sentinels)"](RedisOutageLog::Said said,
                                                                    std::string_view why) {
          if (report) report(where, said, why);
        });
  } else {
    target_ = {PlainLocator({address_->host, address_->port}, address_->unixPath), auth_,
               address_->database};
  }
  // This link is shared by the four stores made below.
  link_ = std::make_unique<RedisLink>(target_, *log_);
  tokens_ = std::make_unique<RedisTokenStore>(*link_, keyPrefix_);
  callbackLists_ = std::make_unique<RedisCallbackListShare>(*link_, keyPrefix_);
  lateReplies_ = std::make_unique<RedisLateReplyShare>(*link_, keyPrefix_);
  operatorChanges_ = std::make_unique<RedisOperatorShare>(*link_, keyPrefix_);
}

SharedState::~SharedState() = default;

std::shared_ptr<RedisLoopLinks> SharedState::LinksFor(asio::io_context& io) {
  std::lock_guard lock(loopLinksMutex_);
  // Entries whose links are no longer used are dropped first, so loops that are gone do not pile
  // up. A loop whose links were all released gets new ones.
  std::erase_if(loopLinks_, [](const auto& each) { return each.second.expired(); });
  std::weak_ptr<RedisLoopLinks>& held = loopLinks_[&io];
  std::shared_ptr<RedisLoopLinks> links = held.lock();
  if (!links) {
    links = std::make_shared<RedisLoopLinks>(io, target_, *log_);
    // sentinels_ has a locator only when the constructor took the sentinel branch.
    if (sentinels_.locator) links->FollowSentinels(sentinels_, address_->master, *sentinelLog_);
    held = links;
  }
  return links;
}

void SharedState::ReloadPassword(const std::string& passwordFile) {
  // Nothing happens without Redis, or when the address's own password is in use. An empty path
  // clears the password. An unreadable file keeps the current one.
  if (!auth_ || passwordInAddress_) return;
  if (passwordFile.empty()) {
    auth_->SetPassword("");
  } else if (std::optional<std::string> password =
                 FirstLineOf(passwordFile, "the password stays as it was")) {
    auth_->SetPassword(std::move(*password));
  }
  // Makes the shared link reconnect now, so the new password is used without waiting for a retry.
  link_->TryAgainNow();
}

SharedState::RedisState SharedState::redisState() const {
  if (!address_) return {};
  return {address_->Describe(), log_->Current()};
}

SharedState::LedgerMaker SharedState::Ledger() {
  if (!address_) return {};
  return [this](asio::io_context& io, std::string_view space) {
    // The space is added after the prefix, so prefix "qf:" and space "title:" give keys under
    // "qf:title:".
    return std::make_unique<RedisLedger>(io, LinksFor(io), keyPrefix_ + std::string(space));
  };
}

SharedState::FollowerLimitMaker SharedState::FollowerLimits() {
  if (!address_) return {};
  return [this](asio::io_context& io) {
    return std::make_unique<RedisFollowerLimit>(LinksFor(io), keyPrefix_);
  };
}

SharedState::FollowerHintsMaker SharedState::FollowerHintStores() {
  if (!address_) return {};
  return [this](asio::io_context& io) {
    return std::make_unique<RedisFollowerHints>(LinksFor(io), keyPrefix_);
  };
}

SharedState::KeptAnswersMaker SharedState::KeptAnswerStores() {
  if (!address_) return {};
  return [this](asio::io_context& io) {
    return std::make_unique<RedisKeptAnswers>(LinksFor(io), keyPrefix_);
  };
}

}  // namespace qf
