// The Lua that a message's arrival runs in Redis, alone or together: the claim of a record's
// message (cluster/redis_ledger.h), the take of an answer kept for the follower
// (cluster/redis_kept_answers.h) and the count against the follower's limit
// (cluster/redis_follower_limit.h). Each is a Lua function written once here; each owner runs
// its own as a script of its own, and the message ledger runs them all, with the claim of the
// title's search, as one script (Arrive), so that a message needs one round trip before its
// work. The layout of every key is said by its owner's header.
//
// Every time compared is Redis's own (TIME), so instances' clocks need not agree. The scripts
// are constants; any thread.
#pragma once

#include <string>
#include <string_view>

#include "delivery/follower_limit.h"
#include "delivery/kept_answers.h"
#include "redis/redis_script.h"
#include "redis/redis_value.h"

namespace qf {

// KEYS: delivery, answer, lease. ARGV: time to keep (ms), this instance, lease (ms).
// 1 when this call claimed the message first; otherwise {ms since it was first claimed, the
// answer or nil, 1 when this call took the lapsed or released lease over}.
const RedisScript& ClaimScript();

// KEYS: the follower's entry. Returns nil for none, the entry ("p" and the message) while the
// answer is on its way, else "a" and the oldest answer, which is taken.
const RedisScript& TakeKeptScript();

// KEYS: the work started, the told marker. ARGV: the work, the limit, the window in ms.
// 0 (allowed), 1 (tell) or 2 (quiet).
const RedisScript& CountScript();

// KEYS: the message's delivery, answer and lease; the follower's kept entry; the follower's work
// started and told marker; the title's delivery, answer and lease.
// ARGV: time to keep (ms), this instance, lease (ms), "1" to take what is kept, the limit ("0":
// not counted), the window (ms), the message's name, "1" to claim the title, the title ledger's
// instance.
// {claim} when the message is another instance's; else {claim, taken or nil, verdict or nil,
// title claim}, cut short after the part that stops the work (an answer taken or on its way, a
// verdict other than 0). Each part as the scripts above return it.
const RedisScript& ArriveScript();

// What the take and the count return, read.
KeptAnswers::Taken TakenOf(const RedisValue& taken);
FollowerLimit::Verdict VerdictOf(long long counted);

// The keys of the follower's kept entry and limit, under `prefix`.
std::string KeptKeyOf(std::string_view prefix, std::string_view follower);
std::string LimitKeyOf(std::string_view prefix, std::string_view follower);
std::string ToldKeyOf(std::string_view prefix, std::string_view follower);

}  // namespace qf
