// Which followers had the hint for unreadable messages (delivery/follower_hints.h), for every
// instance that names the same Redis: an album sent to two instances still gets one hint.
//
// How it uses Redis: one key per follower hinted, `<prefix>hint:<follower digest>` (never the
// id), set only where it is not (SET NX) and expiring after kEvery: whoever sets it gives the hint.
//
// While Redis cannot be reached (or does not answer within kRedisTimeout), the instance remembers
// for itself. Threads and callbacks as FollowerHints.
#pragma once

#include <memory>
#include <string>

#include "delivery/follower_hints.h"
#include "redis/redis_loop_links.h"

namespace qf {

class RedisFollowerHints : public FollowerHints {
 public:
  // `links`: the loop's.
  RedisFollowerHints(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix);

  void Claim(const std::string& follower, std::function<void(bool due)> done) override;
  void Sweep() override { local_.Sweep(); }

 private:
  const std::string prefix_;
  const std::shared_ptr<RedisLoopLinks> links_;
  LocalFollowerHints local_;  // while Redis is out of reach
};

}  // namespace qf
