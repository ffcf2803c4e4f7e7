/*
 * Converts hiredis replies into RedisValue trees and builds EVAL argument lists for scripts sent
 * with their full text.
 */
#include "redis/redis_value.h"

#include <hiredis/hiredis.h>

namespace qf {

RedisValue ValueOf(const redisReply& reply) {
  RedisValue value;
  switch (reply.type) {
    case REDIS_REPLY_INTEGER:
      value.type = RedisValue::Type::kInteger;
      value.integer = reply.integer;
      break;
    case REDIS_REPLY_STRING:
    // Status replies such as OK become strings just like bulk strings, so callers cannot tell the
    // two apart.
    case REDIS_REPLY_STATUS:
      value.type = RedisValue::Type::kString;
      value.string.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_ARRAY:
      value.type = RedisValue::Type::kArray;
      // Arrays are converted recursively, element by element, in order.
      for (size_t i = 0; i < reply.elements; ++i)
        value.elements.push_back(ValueOf(*reply.element[i]));
      break;
    // Nil, error and any other reply type keep the default kNil with zero and empty fields.
    default:
      break;  // nil
  }
  return value;
}

std::vector<std::string> EvalCommand(std::string_view script,
                                     std::initializer_list<std::string_view> keys,
                                     std::initializer_list<std::string_view> args) {
  std::vector<std::string> argv = {"EVAL", std::string(script), std::to_string(keys.size())};
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace qf
