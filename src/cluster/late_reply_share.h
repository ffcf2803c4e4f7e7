// Where the instances of one account share that WeChat refuses late replies for it now, so that
// one instance's refusal spares the others their own (and the log says it once per instance).
// The state travels as text (app/late_reply_state.h writes and reads it).
//
// LocalLateReplyShare is for one process: nothing to share. RedisLateReplyShare keeps
// `<prefix>late_replies_off:<AppID>` with an expiry at the end of the refusal. While Redis cannot
// be reached each instance learns for itself. Any thread; the Redis one blocks for at most the
// link's time-out per call, so it is called from workers and the program's own threads only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "redis/redis_link.h"

namespace qf {

class LateReplyShare {
 public:
  virtual ~LateReplyShare() = default;
  // The state stored for the account; nothing when none is, or it cannot be read.
  virtual std::optional<std::string> Load(const std::string& appId) = 0;
  virtual void Store(const std::string& appId, const std::string& state,
                     std::chrono::milliseconds keptFor) = 0;
  virtual void Clear(const std::string& appId) = 0;
};

class LocalLateReplyShare : public LateReplyShare {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  void Store(const std::string&, const std::string&, std::chrono::milliseconds) override {}
  void Clear(const std::string&) override {}
};

class RedisLateReplyShare : public LateReplyShare {
 public:
  // `link` must outlive it.
  RedisLateReplyShare(RedisLink& link, std::string keyPrefix)
      : link_(link), prefix_(std::move(keyPrefix)) {}

  std::optional<std::string> Load(const std::string& appId) override;
  void Store(const std::string& appId, const std::string& state,
             std::chrono::milliseconds keptFor) override;
  void Clear(const std::string& appId) override;

 private:
  std::string KeyOf(const std::string& appId) const {
    return prefix_ + "late_replies_off:" + appId;
  }

  RedisLink& link_;
  const std::string prefix_;
};

}  // namespace qf
