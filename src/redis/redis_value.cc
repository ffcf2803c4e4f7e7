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
    case REDIS_REPLY_STATUS:
      value.type = RedisValue::Type::kString;
      value.string.assign(reply.str, reply.len);
      break;
    case REDIS_REPLY_ARRAY:
      value.type = RedisValue::Type::kArray;
      for (size_t i = 0; i < reply.elements; ++i)
        value.elements.push_back(ValueOf(*reply.element[i]));
      break;
    default:
      break;  // nil
  }
  return value;
}

}  // namespace qf
