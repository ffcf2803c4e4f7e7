// The follower limit counted for every instance that names the same Redis: one follower's 20
// titles spread over the instances still start at most `perMinute` searches in all.
//
// How it uses Redis: one script per count, over two keys named by the follower's digest (never
// the id): `<prefix>limit:<follower>`, a sorted set of the work started, scored by Redis's own
// time (TIME) in milliseconds, so instances' clocks need not agree; and
// `<prefix>limit:<follower>:told`, set for a window once the follower was told. The script drops
// the work older than the window, counts what is left, adds this work when there is room (work
// already counted is not counted again), and both keys expire a window after they are written.
//
// While Redis cannot be reached (or does not answer within kRedisTimeout), the instance counts
// for itself. Threads and callbacks as FollowerLimit (delivery/follower_limit.h).
#pragma once

#include <asio.hpp>
#include <string>

#include "delivery/follower_limit.h"
#include "redis/redis_async_link.h"

namespace qf {

class RedisFollowerLimit : public FollowerLimit {
 public:
  // `log` must outlive it; `resolve` as RedisAsyncLink's.
  RedisFollowerLimit(asio::io_context& io, const RedisAddress& address, std::string keyPrefix,
                     RedisOutageLog& log, RedisAsyncLink::Resolver resolve = {});

  void Count(const std::string& follower, const std::string& work, unsigned perMinute,
             std::function<void(Verdict)> done) override;
  void Sweep() override { local_.Sweep(); }

 private:
  const std::string prefix_;
  RedisAsyncLink link_;
  LocalFollowerLimit local_;  // while Redis is out of reach
};

}  // namespace qf
