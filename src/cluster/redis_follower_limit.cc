#include "cluster/redis_follower_limit.h"

namespace qf {
namespace {

// KEYS: the work started, the told marker. ARGV: the work, the limit, the window in ms.
// Returns 0 (allowed), 1 (tell) or 2 (quiet).
constexpr std::string_view kCountScript = R"lua(
local t = redis.call('TIME')
local now = tonumber(t[1]) * 1000 + math.floor(tonumber(t[2]) / 1000)
local window = tonumber(ARGV[3])
redis.call('ZREMRANGEBYSCORE', KEYS[1], '-inf', now - window)
if redis.call('ZSCORE', KEYS[1], ARGV[1]) then return 0 end
if redis.call('ZCARD', KEYS[1]) < tonumber(ARGV[2]) then
  redis.call('ZADD', KEYS[1], now, ARGV[1])
  redis.call('PEXPIRE', KEYS[1], window)
  return 0
end
if redis.call('SET', KEYS[2], '1', 'NX', 'PX', window) then return 1 end
return 2
)lua";

}  // namespace

RedisFollowerLimit::RedisFollowerLimit(asio::io_context& io, const RedisAddress& address,
                                       std::string keyPrefix, RedisOutageLog& log,
                                       RedisAsyncLink::Resolver resolve)
    : prefix_(std::move(keyPrefix)), link_(io, address, log, std::move(resolve)) {}

void RedisFollowerLimit::Count(const std::string& follower, const std::string& work,
                               unsigned perMinute, std::function<void(Verdict)> done) {
  const std::string key = prefix_ + "limit:" + follower;
  const std::string window = std::to_string(std::chrono::milliseconds(kWindow).count());
  link_.Command(
      EvalCommand(kCountScript, {key, key + ":told"}, {work, std::to_string(perMinute), window}),
      // The link is the limit's own: its callbacks never outlive it.
      [this, follower, work, perMinute, done = std::move(done)](std::optional<RedisValue> reply) {
        if (!reply || reply->type != RedisValue::Type::kInteger) {
          return done(local_.CountNow(follower, work, perMinute));
        }
        done(reply->integer == 0   ? Verdict::kAllowed
             : reply->integer == 1 ? Verdict::kTell
                                   : Verdict::kQuiet);
      });
}

}  // namespace qf
