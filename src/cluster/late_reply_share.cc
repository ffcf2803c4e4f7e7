/*
 * Runs each call as one Redis command on the account's key.
 */
#include "cluster/late_reply_share.h"

#include <algorithm>

namespace qf {

std::optional<std::string> RedisLateReplyShare::Load(const std::string& appId) {
  const std::optional<RedisValue> value = link_.Command({"GET", KeyOf(appId)});
  if (!value || value->type != RedisValue::Type::kString) return std::nullopt;
  return value->string;
}

void RedisLateReplyShare::Store(const std::string& appId, const std::string& state,
                                std::chrono::milliseconds keptFor) {
  // PX must be positive, so an expiry of zero or less is stored for 1 ms and lapses at once.
  const std::string ms = std::to_string(std::max<long long>(1, keptFor.count()));
  link_.Command({"SET", KeyOf(appId), state, "PX", ms});
}

void RedisLateReplyShare::Clear(const std::string& appId) { link_.Command({"DEL", KeyOf(appId)}); }

}  // namespace qf
