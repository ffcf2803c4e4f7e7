#include "cluster/shared_state.h"

#include <cstdio>

#include "callback/in_process_delivery_record.h"
#include "cluster/redis_delivery_record.h"
#include "cluster/redis_token_store.h"

namespace qf {

SharedState::SharedState(std::string_view redis, std::string keyPrefix) {
  std::optional<RedisAddress> address;
  if (!redis.empty()) {
    address = ParseRedisAddress(redis);
    if (!address) {
      std::fputs(
          "quillfern: warning: [cluster] redis is neither redis://HOST:PORT[/DB] nor unix:PATH; "
          "repeated deliveries and the access token are kept in this process\n",
          stderr);
    }
  }
  if (!address) {
    deliveries_ = std::make_unique<InProcessDeliveryRecord>();
    tokens_ = std::make_unique<InProcessTokenStore>();
    return;
  }
  log_ = std::make_unique<RedisOutageLog>(address->Describe());
  link_ = std::make_unique<RedisLink>(*address, *log_);
  deliveries_ = std::make_unique<RedisDeliveryRecord>(*link_, *log_, keyPrefix);
  tokens_ = std::make_unique<RedisTokenStore>(*link_, keyPrefix);
}

SharedState::~SharedState() = default;

}  // namespace qf
