// The primary as the sentinels name it. Find asks the sentinels in turn, starting with the one
// that answered last (SENTINEL get-master-addr-by-name MASTER, after AUTH with the sentinels' own
// password when they have one), and confirms the answer with ROLE on the server named (after AUTH
// with Redis's password) before giving it: a sentinel may still name a primary that was demoted.
// Each step is bounded by kRedisTimeout; Find blocks, so it runs on a lookup's thread of its own.
//
// SentinelsInTurn is the other way round: it finds the sentinels themselves, one after another,
// for the subscription that hears "+switch-master"; each Find gives the one after the last given,
// so that a subscription that lost its sentinel moves on to the next.
//
// Any thread; what is shared between calls is kept under a lock held only to copy it.
#pragma once

#include <memory>

#include "redis/redis_address.h"
#include "redis/redis_target.h"

namespace qf {

std::shared_ptr<RedisLocator> SentinelLocator(const RedisAddress& address,
                                              std::shared_ptr<const RedisAuth> redisAuth,
                                              std::shared_ptr<const RedisAuth> sentinelAuth,
                                              HostResolver resolve = {});

std::shared_ptr<RedisLocator> SentinelsInTurn(const RedisAddress& address,
                                              HostResolver resolve = {});

}  // namespace qf
