#include "cluster/redis_kept_answers.h"

namespace qf {
namespace {

// KEYS: the follower's entry. ARGV: the message, the time it may take in ms. Only where the
// follower has no entry.
constexpr std::string_view kExpectScript = R"lua(
if redis.call('SET', KEYS[1], 'p' .. ARGV[1], 'NX', 'PX', ARGV[2]) then return 1 end
return 0
)lua";

// KEYS: the follower's entry. ARGV: the answer, the time it is kept in ms.
constexpr std::string_view kKeepScript = R"lua(
local v = redis.call('GET', KEYS[1])
if v and string.sub(v, 1, 1) == 'a' then
  redis.call('SET', KEYS[1], v .. '\0' .. ARGV[1], 'PX', ARGV[2])
else
  redis.call('SET', KEYS[1], 'a' .. ARGV[1], 'PX', ARGV[2])
end
return 1
)lua";

// KEYS: the follower's entry. ARGV: the message.
constexpr std::string_view kForgetScript = R"lua(
if redis.call('GET', KEYS[1]) == 'p' .. ARGV[1] then redis.call('DEL', KEYS[1]) end
return 1
)lua";

// KEYS: the follower's entry. Returns nil for none, the entry while the answer is on its way,
// else "a" and the oldest answer, which is taken.
constexpr std::string_view kTakeScript = R"lua(
local v = redis.call('GET', KEYS[1])
if not v or string.sub(v, 1, 1) ~= 'a' then return v end
local cut = string.find(v, '\0', 2, true)
if not cut then
  redis.call('DEL', KEYS[1])
  return v
end
redis.call('SET', KEYS[1], 'a' .. string.sub(v, cut + 1), 'KEEPTTL')
return string.sub(v, 1, cut - 1)
)lua";

std::string Milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count());
}

}  // namespace

RedisKeptAnswers::RedisKeptAnswers(asio::io_context& io, const RedisAddress& address,
                                   std::string keyPrefix, RedisOutageLog& log,
                                   RedisAsyncLink::Resolver resolve)
    : prefix_(std::move(keyPrefix)), link_(io, address, log, std::move(resolve)) {}

// The link is the store's own: its callbacks never outlive it. Each write falls back on the
// process's own store when Redis does not take it, so that Take, falling back likewise, finds it.

void RedisKeptAnswers::Expect(const std::string& follower, const std::string& message) {
  link_.Command(
      EvalCommand(kExpectScript, {KeyOf(follower)}, {message, Milliseconds(kOnItsWayFor)}),
      [this, follower, message](std::optional<RedisValue> reply) {
        if (!reply) local_.Expect(follower, message);
      });
}

void RedisKeptAnswers::Keep(const std::string& follower, const Text& text) {
  // A zero byte parts the answers kept; one inside a text (no reply may carry it) would part it.
  Text answer = text;
  std::erase(answer, '\0');
  link_.Command(EvalCommand(kKeepScript, {KeyOf(follower)}, {answer, Milliseconds(kKeptFor)}),
                [this, follower, answer](std::optional<RedisValue> reply) {
                  if (!reply) local_.Keep(follower, answer);
                });
}

void RedisKeptAnswers::Forget(const std::string& follower, const std::string& message) {
  local_.Forget(follower, message);
  link_.Command(EvalCommand(kForgetScript, {KeyOf(follower)}, {message}),
                [](std::optional<RedisValue>) {});
}

void RedisKeptAnswers::Take(const std::string& follower, std::function<void(Taken)> done) {
  link_.Command(EvalCommand(kTakeScript, {KeyOf(follower)}, {}),
                [this, follower, done = std::move(done)](std::optional<RedisValue> reply) {
                  // What this instance kept while Redis was out of reach comes first.
                  Taken local = local_.TakeNow(follower);
                  if (local.state != Taken::State::kNothing || !reply ||
                      reply->type != RedisValue::Type::kString || reply->string.empty()) {
                    return done(std::move(local));
                  }
                  if (reply->string[0] == 'a') {
                    return done({Taken::State::kAnswer, reply->string.substr(1)});
                  }
                  done({Taken::State::kOnItsWay, Text()});
                });
}

}  // namespace qf
