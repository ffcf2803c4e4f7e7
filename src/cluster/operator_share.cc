/*
 * Reads and writes the operator's shared hash. Load turns HGETALL's field and value pairs into an
 * OperatorState. Store sets the given fields and raises the version in one EVAL, so that no reader
 * sees the new fields without the new version.
 */
#include "cluster/operator_share.h"

#include <charconv>

namespace qf {
namespace {

// KEYS: the account's hash. ARGV: field, value, field, value... Returns the new version.
constexpr std::string_view kStoreScript = R"lua(
for i = 1, #ARGV, 2 do redis.call('HSET', KEYS[1], ARGV[i], ARGV[i + 1]) end
return redis.call('HINCRBY', KEYS[1], 'version', 1)
)lua";

}  // namespace

std::optional<OperatorState> RedisOperatorShare::Load(const std::string& appId) {
  const std::optional<RedisValue> value = link_.Command({"HGETALL", prefix_ + "operator:" + appId});
  // An empty array means the hash does not exist: nothing has been shared.
  if (!value || value->type != RedisValue::Type::kArray || value->elements.empty()) {
    return std::nullopt;
  }
  OperatorState state;
  // Pairs are read two at a time; unknown fields are skipped and an odd last element is ignored. A
  // version that does not parse leaves 0.
  for (size_t i = 0; i + 1 < value->elements.size(); i += 2) {
    const std::string& field = value->elements[i].string;
    const std::string& text = value->elements[i + 1].string;
    if (field == "version") {
      std::from_chars(text.data(), text.data() + text.size(), state.version);
    } else if (field == "paused") {
      state.paused = text == "1";
    } else if (field == "search_word") {
      state.searchWord = text;
    } else if (field == "welcome") {
      state.welcome = text;
    }
  }
  return state;
}

std::optional<long long> RedisOperatorShare::Store(
    const std::string& appId, const std::vector<std::pair<std::string, Text>>& fields) {
  // numkeys is "1", so the hash is KEYS[1] and each field and its text follow as ARGV pairs.
  std::vector<std::string> command = {"EVAL", std::string(kStoreScript), "1",
                                      prefix_ + "operator:" + appId};
  for (const auto& [field, text] : fields) {
    command.push_back(field);
    command.push_back(text);
  }
  const std::optional<RedisValue> value =
      link_.Command(std::vector<std::string_view>(command.begin(), command.end()));
  if (!value || value->type != RedisValue::Type::kInteger) return std::nullopt;
  return value->integer;
}

}  // namespace qf
