#include "cluster/redis_follower_hints.h"

namespace qf {

RedisFollowerHints::RedisFollowerHints(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix)
    : prefix_(std::move(keyPrefix)), links_(std::move(links)) {}

void RedisFollowerHints::Claim(const std::string& follower, std::function<void(bool due)> done) {
  const std::string every = std::to_string(std::chrono::milliseconds(kEvery).count());
  links_->commands.Command(
      {"SET", prefix_ + "hint:" + follower, "1", "NX", "PX", every},
      // The links are the store's to keep: its callbacks never outlive them.
      [this, follower, done = std::move(done)](std::optional<RedisValue> reply) {
        if (!reply) return done(local_.ClaimNow(follower));
        // "OK" when this call set it; nil when another had.
        done(reply->type == RedisValue::Type::kString);
      });
}

}  // namespace qf
