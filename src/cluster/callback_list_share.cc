/*
 * Runs each call as one Redis command on the account's key, plus a `:fetch` key whose holder has
 * the turn.
 */
#include "cluster/callback_list_share.h"

namespace qf {

std::optional<std::string> RedisCallbackListShare::Load(const std::string& appId) {
  const std::string key = KeyOf(appId);
  const std::optional<RedisValue> value = link_.Command({"GET", key});
  // An unreachable link, an error reply and a missing key all read as no list.
  if (!value || value->type != RedisValue::Type::kString) return std::nullopt;
  return value->string;
}

bool RedisCallbackListShare::TakeTurn(const std::string& appId, std::chrono::seconds hold) {
  const std::string key = KeyOf(appId) + ":fetch";
  const std::string seconds = std::to_string(hold.count());
  const std::optional<RedisValue> taken = link_.Command({"SET", key, "1", "NX", "EX", seconds});
  // Out of reach, this instance fetches for itself; a nil reply means another one has the turn.
  return !taken || taken->type != RedisValue::Type::kNil;
}

void RedisCallbackListShare::Store(const std::string& appId, const std::string& list) {
  const std::string key = KeyOf(appId);
  // The expiry is kKept in whole seconds: 72 hours gives "259200".
  const std::string seconds =
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kKept).count());
  link_.Command({"SET", key, list, "EX", seconds});
}

}  // namespace qf
