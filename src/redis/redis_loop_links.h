// The two connections one loop keeps to Redis, shared by every part of the endpoint that talks to
// it there (the records' ledgers, the kept answers, the follower limit): one for commands, one for
// the channels they listen on. Together with the blocking link of the threads that may wait
// (redis/redis_link.h), an instance holds three connections whatever it does. With sentinels, a
// third link of the loop listens to one sentinel at a time for "+switch-master": when the primary
// moves, the other two connect to the new one at once (and the blocking link with its next call).
//
// Made on any thread; used, and destroyed, as RedisAsyncLink says: on the loop's thread, or once
// the loop no longer runs. Each part holds it by a shared pointer, so it goes with the last of
// them; a part that listens unsubscribes its channel when it goes.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "redis/redis_async_link.h"

namespace qf {

struct RedisLoopLinks {
  // `log` must outlive the links.
  RedisLoopLinks(asio::io_context& io, const RedisTarget& target, RedisOutageLog& log)
      : io(io), commands(io, target, log), channels(io, target, log) {}
  RedisLoopLinks(asio::io_context& io, const RedisAddress& address, RedisOutageLog& log,
                 const RedisAsyncLink::Resolver& resolve = {})
      : RedisLoopLinks(io, PlainTarget(address, resolve), log) {}

  // Listens to `sentinels` (redis/sentinel_locator.h's SentinelsInTurn) for the primary named
  // `master` moving. On the loop's thread; `log` must outlive the links.
  void FollowSentinels(const RedisTarget& sentinels, const std::string& master,
                       RedisOutageLog& log) {
    watch = std::make_unique<RedisAsyncLink>(io, sentinels, log);
    const auto moved = [this, primary = commands.locator()] {
      primary->Moved();
      commands.Reconnect();
      channels.Reconnect();
    };
    // "+switch-master NAME OLD-IP OLD-PORT NEW-IP NEW-PORT"
    watch->Subscribe(
        "+switch-master",
        [moved, prefix = master + " "](std::string_view message) {
          if (message.starts_with(prefix)) moved();  // not another primary the sentinels watch
        },
        // A move may have gone unheard while no sentinel was listened to.
        [moved, first = true]() mutable {
          if (!std::exchange(first, false)) moved();
        });
  }

  asio::io_context& io;
  RedisAsyncLink commands;
  RedisAsyncLink channels;
  std::unique_ptr<RedisAsyncLink> watch;  // with sentinels
};

}  // namespace qf
