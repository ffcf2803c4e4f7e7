// The two connections one loop keeps to Redis, shared by every part of the endpoint that talks to
// it there (the records' ledgers, the kept answers, the follower limit): one for commands, one for
// the channels they listen on. Together with the blocking link of the threads that may wait
// (redis/redis_link.h), an instance holds three connections whatever it does.
//
// Made on any thread; used, and destroyed, as RedisAsyncLink says: on the loop's thread, or once
// the loop no longer runs. Each part holds it by a shared pointer, so it goes with the last of
// them; a part that listens unsubscribes its channel when it goes.
#pragma once

#include <asio.hpp>

#include "redis/redis_async_link.h"

namespace qf {

struct RedisLoopLinks {
  // `log` must outlive the links; `resolve` as RedisAsyncLink's.
  RedisLoopLinks(asio::io_context& io, const RedisAddress& address, RedisOutageLog& log,
                 const RedisAsyncLink::Resolver& resolve = {})
      : commands(io, address, log, resolve), channels(io, address, log, resolve) {}

  RedisAsyncLink commands;
  RedisAsyncLink channels;
};

}  // namespace qf
