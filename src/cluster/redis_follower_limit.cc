/*
 * Counts one follower's work against a per-minute limit shared by every instance on the same
 * Redis, by running the count script over the follower's limit and told keys; when Redis gives no
 * integer reply, this instance counts for itself instead.
 */
#include "cluster/redis_follower_limit.h"

#include "cluster/arrival_scripts.h"

namespace qf {

RedisFollowerLimit::RedisFollowerLimit(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix)
    : prefix_(std::move(keyPrefix)), links_(std::move(links)) {}

void RedisFollowerLimit::Count(const std::string& follower, const std::string& work,
                               unsigned perMinute, std::function<void(Verdict)> done) {
  const std::string window = std::to_string(std::chrono::milliseconds(kWindow).count());
  links_->commands.Run(
      CountScript(), {LimitKeyOf(prefix_, follower), ToldKeyOf(prefix_, follower)},
      {work, std::to_string(perMinute), window},
      // The links are the limit's to keep: its callbacks never outlive them.
      [this, follower, work, perMinute, done = std::move(done)](std::optional<RedisValue> reply) {
        // No reply (Redis out of reach or too slow) or a reply that is not an integer falls back
        // on the local count, so `done` is still called, though each instance then counts on its
        // own.
        if (!reply || reply->type != RedisValue::Type::kInteger) {
          return done(local_.CountNow(follower, work, perMinute));
        }
        done(VerdictOf(reply->integer));
      });
}

}  // namespace qf
