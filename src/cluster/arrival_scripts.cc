/*
 * Builds the Lua scripts for a message's arrival by joining shared fragments: kNow sets `now` from
 * Redis's TIME, and kClaim, kTake and kCount each define one local function that uses it.
 * ClaimScript, TakeKeptScript and CountScript each append a call to one function. ArriveScript
 * chains claim, take, count and a second claim in one script. Each script is built once, on its
 * first call, as a function-local static; the remaining functions read replies and build key
 * names.
 */
#include "cluster/arrival_scripts.h"

namespace qf {
namespace {

// Redis's clock in ms, for every function below.
constexpr std::string_view kNow = R"lua(
if redis.replicate_commands then redis.replicate_commands() end
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
)lua";

// The delivery key holds the first claim's time, so `since` is its age in ms, floored at 0 (a
// value that is not a number counts as now, giving 0). The lease is set with NX here, so only a
// lapsed or released lease is taken over.
constexpr std::string_view kClaim = R"lua(
local function claim(delivery, answer, lease, kept, owner, leaseMs)
  if redis.call('SET', delivery, now, 'NX', 'PX', kept) then
    redis.call('SET', lease, owner, 'PX', leaseMs)
    return 1
  end
  local since = math.max(0, now - (tonumber(redis.call('GET', delivery)) or now))
  local given = redis.call('GET', answer)
  if given then return {since, given} end
  if redis.call('SET', lease, owner, 'NX', 'PX', leaseMs) then return {since, false, 1} end
  return {since, false}
end
)lua";

// Answers are kept after "a", each after a zero byte but the first.
constexpr std::string_view kTake = R"lua(
local function take(entry)
  local v = redis.call('GET', entry)
  if not v or string.sub(v, 1, 1) ~= 'a' then return v end
  local cut = string.find(v, '\0', 2, true)
  if not cut then
    redis.call('DEL', entry)
    return v
  end
  redis.call('SET', entry, 'a' .. string.sub(v, cut + 1), 'KEEPTTL')
  return string.sub(v, 1, cut - 1)
end
)lua";

// Work already counted is not counted again.
constexpr std::string_view kCount = R"lua(
local function count(started, told, work, limit, window)
  redis.call('ZREMRANGEBYSCORE', started, '-inf', now - window)
  if redis.call('ZSCORE', started, work) then return 0 end
  if redis.call('ZCARD', started) < limit then
    redis.call('ZADD', started, now, work)
    redis.call('PEXPIRE', started, window)
    return 0
  end
  if redis.call('SET', told, '1', 'NX', 'PX', window) then return 1 end
  return 2
end
)lua";

// Joins the fragments in the order given; kNow must come before the functions that read `now`.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (std::string_view part : parts) text += part;
  return text;
}

}  // namespace

const RedisScript& ClaimScript() {
  static const RedisScript script(Joined(
      {kNow, kClaim, "return claim(KEYS[1], KEYS[2], KEYS[3], ARGV[1], ARGV[2], ARGV[3])\n"}));
  return script;
}

const RedisScript& TakeKeptScript() {
  static const RedisScript script(Joined({kTake, "return take(KEYS[1])\n"}));
  return script;
}

const RedisScript& CountScript() {
  static const RedisScript script(
      Joined({kNow, kCount,
              "return count(KEYS[1], KEYS[2], ARGV[1], tonumber(ARGV[2]), tonumber(ARGV[3]))\n"}));
  return script;
}

// Stops after the claim when another instance holds the message and this call took no lease over.
// Take runs only when ARGV[4] is "1", and count only when the limit is not "0". The title claim
// reuses the time to keep and the lease, with ARGV[9] as its owner.
const RedisScript& ArriveScript() {
  static const RedisScript script(Joined({kNow, kClaim, kTake, kCount, R"lua(
local c = claim(KEYS[1], KEYS[2], KEYS[3], ARGV[1], ARGV[2], ARGV[3])
if c ~= 1 and c[3] ~= 1 then return {c} end
if ARGV[4] == '1' then
  local kept = take(KEYS[4])
  if kept then return {c, kept} end
end
local verdict = false
if ARGV[5] ~= '0' then
  verdict = count(KEYS[5], KEYS[6], ARGV[7], tonumber(ARGV[5]), tonumber(ARGV[6]))
  if verdict ~= 0 then return {c, false, verdict} end
end
if ARGV[8] ~= '1' then return {c, false, verdict} end
return {c, false, verdict, claim(KEYS[7], KEYS[8], KEYS[9], ARGV[1], ARGV[9], ARGV[3])}
)lua"}));
  return script;
}

// A nil or empty reply means nothing is kept; a leading 'a' marks an answer, whose text follows
// it, so "aHello" gives kAnswer with "Hello"; anything else, such as a 'p' entry, means on its
// way.
KeptAnswers::Taken TakenOf(const RedisValue& taken) {
  using State = KeptAnswers::Taken::State;
  if (taken.type != RedisValue::Type::kString || taken.string.empty()) return {};
  if (taken.string[0] == 'a') return {State::kAnswer, taken.string.substr(1)};
  return {State::kOnItsWay, Text()};
}

// Any value other than 0 or 1 reads as quiet.
FollowerLimit::Verdict VerdictOf(long long counted) {
  return counted == 0   ? FollowerLimit::Verdict::kAllowed
         : counted == 1 ? FollowerLimit::Verdict::kTell
                        : FollowerLimit::Verdict::kQuiet;
}

std::string KeptKeyOf(std::string_view prefix, std::string_view follower) {
  return std::string(prefix) + "kept:" + std::string(follower);
}

std::string LimitKeyOf(std::string_view prefix, std::string_view follower) {
  return std::string(prefix) + "limit:" + std::string(follower);
}

// The told marker sits beside the limit key, with ":told" appended.
std::string ToldKeyOf(std::string_view prefix, std::string_view follower) {
  return LimitKeyOf(prefix, follower) + ":told";
}

}  // namespace qf
