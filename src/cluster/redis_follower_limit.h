// The follower limit counted for every instance that names the same Redis: one follower's 20
// titles spread over the instances still start at most `perMinute` searches in all.
//
// How it uses Redis: one script per count (cluster/arrival_scripts.h; the message ledger runs it
// within a message's arrival), over two keys named by the follower's digest (never the id):
// `<prefix>limit:<follower>`, a sorted set of the work started, scored by Redis's own time (TIME)
// in milliseconds, so instances' clocks need not agree; and `<prefix>limit:<follower>:told`, set
// for a window once the follower was told. The script drops the work older than the window,
// counts what is left, adds this work when there is room (work already counted is not counted
// again), and both keys expire a window after they are written.
//
// While Redis cannot be reached (or does not answer within kRedisTimeout), the instance counts
// for itself. Threads and callbacks as FollowerLimit (delivery/follower_limit.h).
#pragma once

#include <memory>
#include <string>

#include "delivery/follower_limit.h"
#include "redis/redis_loop_links.h"

namespace qf {

class RedisFollowerLimit : public FollowerLimit {
 public:
  // `links`: the loop's.
  RedisFollowerLimit(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix);

  void Count(const std::string& follower, const std::string& work, unsigned perMinute,
             std::function<void(Verdict)> done) override;
  void Sweep() override { local_.Sweep(); }

 private:
  const std::string prefix_;
  const std::shared_ptr<RedisLoopLinks> links_;
  LocalFollowerLimit local_;  // while Redis is out of reach
};

}  // namespace qf
