// A Redis reply as the program reads it, apart from hiredis's own structures.
#pragma once

#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct redisReply;

namespace qf {

// No call to Redis, connecting included, waits longer than this.
inline constexpr std::chrono::milliseconds kRedisTimeout{200};
// After a failure, connecting is tried again at most this often; calls meanwhile fail at once.
inline constexpr std::chrono::seconds kRedisRetryEvery{1};

// A reply as Redis gave it (an error reply is a failed call instead).
struct RedisValue {
  enum class Type { kNil, kInteger, kString, kArray };
  Type type = Type::kNil;
  long long integer = 0;
  std::string string;  // a bulk or status string
  std::vector<RedisValue> elements;
};

// hiredis's reply as a value; an error reply reads as nil (callers tell errors apart first).
RedisValue ValueOf(const redisReply& reply);

// The command that runs a Lua script (EVAL) with its keys and arguments.
std::vector<std::string> EvalCommand(std::string_view script,
                                     std::initializer_list<std::string_view> keys,
                                     std::initializer_list<std::string_view> args);

}  // namespace qf
