#include "cluster/redis_kept_answers.h"

#include "cluster/arrival_scripts.h"

namespace qf {
namespace {

// KEYS: the follower's entry. ARGV: the message, the time it may take in ms. Only where the
// follower has no entry.
const RedisScript kExpectScript(R"lua(
if redis.call('SET', KEYS[1], 'p' .. ARGV[1], 'NX', 'PX', ARGV[2]) then return 1 end
return 0
)lua");

// KEYS: the follower's entry. ARGV: the answer, the time it is kept in ms, the channel, the
// follower.
const RedisScript kKeepScript(R"lua(
local v = redis.call('GET', KEYS[1])
if v and string.sub(v, 1, 1) == 'a' then
  redis.call('SET', KEYS[1], v .. '\0' .. ARGV[1], 'PX', ARGV[2])
else
  redis.call('SET', KEYS[1], 'a' .. ARGV[1], 'PX', ARGV[2])
end
redis.call('PUBLISH', ARGV[3], ARGV[4])
return 1
)lua");

// KEYS: the follower's entry. ARGV: the message, the channel, the follower.
const RedisScript kForgetScript(R"lua(
if redis.call('GET', KEYS[1]) == 'p' .. ARGV[1] then
  redis.call('DEL', KEYS[1])
  redis.call('PUBLISH', ARGV[2], ARGV[3])
end
return 1
)lua");

// KEYS: the follower's entry. ARGV: the channel, the follower.
const RedisScript kDropScript(R"lua(
if redis.call('DEL', KEYS[1]) == 1 then redis.call('PUBLISH', ARGV[1], ARGV[2]) end
return 1
)lua");

std::string Milliseconds(std::chrono::milliseconds duration) {
  return std::to_string(duration.count());
}

}  // namespace

RedisKeptAnswers::RedisKeptAnswers(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix)
    : prefix_(std::move(keyPrefix)), channel_(prefix_ + "kept"), links_(std::move(links)) {
  links_->channels.Subscribe(
      channel_, [this](std::string_view follower) { Changed(std::string(follower)); },
      // Anything may have changed while the subscription was down.
      [this] { Changed(""); });
}

RedisKeptAnswers::~RedisKeptAnswers() { links_->channels.Unsubscribe(channel_); }

// The links outlive the store's callbacks: the store holds them, and the link drops the callbacks
// of commands in flight when it goes. Each write falls back on the process's own store when Redis
// does not take it, so that Take, falling back likewise, finds it.

void RedisKeptAnswers::Expect(const std::string& follower, const std::string& message) {
  links_->commands.Run(kExpectScript, {KeptKeyOf(prefix_, follower)},
                       {message, Milliseconds(kOnItsWayFor)},
                       [this, follower, message](std::optional<RedisValue> reply) {
                         if (!reply) local_.Expect(follower, message);
                       });
}

void RedisKeptAnswers::Keep(const std::string& follower, const Text& text) {
  // A zero byte parts the answers kept; one inside a text (no reply may carry it) would part it.
  Text answer = text;
  std::erase(answer, '\0');
  links_->commands.Run(kKeepScript, {KeptKeyOf(prefix_, follower)},
                       {answer, Milliseconds(kKeptFor), channel_, follower},
                       [this, follower, answer](std::optional<RedisValue> reply) {
                         if (reply) return;
                         local_.Keep(follower, answer);
                         Changed(follower);
                       });
}

void RedisKeptAnswers::Forget(const std::string& follower, const std::string& message) {
  local_.Forget(follower, message);
  links_->commands.Run(kForgetScript, {KeptKeyOf(prefix_, follower)}, {message, channel_, follower},
                       [](std::optional<RedisValue>) {});
}

void RedisKeptAnswers::Drop(const std::string& follower) {
  local_.Drop(follower);
  links_->commands.Run(kDropScript, {KeptKeyOf(prefix_, follower)}, {channel_, follower},
                       [](std::optional<RedisValue>) {});
}

void RedisKeptAnswers::Take(const std::string& follower, std::function<void(Taken)> done) {
  links_->commands.Run(TakeKeptScript(), {KeptKeyOf(prefix_, follower)}, {},
                       [this, follower, done = std::move(done)](std::optional<RedisValue> reply) {
                         done(TakeWith(follower, reply ? TakenOf(*reply) : Taken{}));
                       });
}

KeptAnswers::Taken RedisKeptAnswers::TakeWith(const std::string& follower, Taken taken) {
  // What this instance kept while Redis was out of reach comes first.
  Taken local = local_.TakeNow(follower);
  if (local.state == Taken::State::kNothing) return taken;
  // The answer taken from Redis is the follower's all the same: it waits here for the next text.
  if (taken.state == Taken::State::kAnswer) local_.Keep(follower, taken.answer);
  return local;
}

}  // namespace qf
