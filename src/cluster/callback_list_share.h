// Where the instances of one account share WeChat's list of callback addresses, so that one of
// them fetches it a day and the others use what it fetched. The list travels as text: its fetch
// time (Unix seconds) on the first line, an address or range on each further line.
//
// LocalCallbackListShare is for one process: nothing to share, always this instance's turn.
// RedisCallbackListShare keeps `<prefix>callback_ips:<AppID>` (written with an expiry of
// kKept) and lets one instance at a time fetch through `SET <prefix>callback_ips:<AppID>:fetch
// NX EX`. While Redis cannot be reached an instance fetches for itself. Any thread; the Redis
// one blocks for at most the link's time-out per call.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "redis/redis_link.h"

namespace qf {

class CallbackListShare {
 public:
  virtual ~CallbackListShare() = default;
  // The list last stored for the account, nothing when none is or it cannot be read.
  virtual std::optional<std::string> Load(const std::string& appId) = 0;
  // Whether this instance fetches now; when true, the others are told no for `hold`.
  virtual bool TakeTurn(const std::string& appId, std::chrono::seconds hold) = 0;
  virtual void Store(const std::string& appId, const std::string& list) = 0;
};

class LocalCallbackListShare : public CallbackListShare {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool TakeTurn(const std::string&, std::chrono::seconds) override { return true; }
  void Store(const std::string&, const std::string&) override {}
};

class RedisCallbackListShare : public CallbackListShare {
 public:
  // Longer than any list is trusted (two days), so a list that failed to renew is still seen.
  static constexpr std::chrono::hours kKept{72};

  // `link` must outlive it.
  RedisCallbackListShare(RedisLink& link, std::string keyPrefix)
      : link_(link), prefix_(std::move(keyPrefix)) {}

  std::optional<std::string> Load(const std::string& appId) override;
  bool TakeTurn(const std::string& appId, std::chrono::seconds hold) override;
  void Store(const std::string& appId, const std::string& list) override;

 private:
  std::string KeyOf(const std::string& appId) const { return prefix_ + "callback_ips:" + appId; }

  RedisLink& link_;
  const std::string prefix_;
};

}  // namespace qf
