// The access token shared by the instances that name the same Redis: one instance fetches it at
// a time, and every instance uses what it fetched.
//
// How it uses Redis (keys under the prefix):
// - `GET <prefix>token:<AppID>`: "<expiry, Unix ms> <token>", written with `SET ... PX
//   <lifetime>` so the key goes when WeChat's token does. The key names the account, so accounts
//   sharing a Redis and a prefix never use or overwrite each other's token. A token is used until
//   AccessTokenStore::kRenewBefore before its expiry, and not when it is the one WeChat just
//   refused.
// - To fetch, an instance takes `<prefix>token:<AppID>:lock` with `SET NX PX kLockHeld`, its value
// a
//   random nonce: of instances racing, one gets it. It reads the token once more (another may
//   have just stored one), fetches, stores, and lets the lock go with a script that deletes the
//   key only while it still holds this nonce, so a lock that expired and was taken by another is
//   left alone. The others poll the token every kPoll until a usable one is there or the lock is
//   gone, for kLockHeld at most, and never past what the caller's `stop` allows.
//
// When Redis cannot be reached the instance fetches for itself (other instances may then be
// handed tokens that replace each other's). Within the instance, callers share one lookup as
// with InProcessTokenStore. Any thread.
#pragma once

#include <chrono>

#include "cluster/access_token_store.h"
#include "redis/redis_link.h"

namespace qf {

class RedisTokenStore : public AccessTokenStore {
 public:
  static constexpr std::chrono::seconds kLockHeld{15};
  static constexpr std::chrono::milliseconds kPoll{50};

  // `link` must outlive the store.
  RedisTokenStore(RedisLink& link, std::string keyPrefix);

  std::string Get(std::string_view account, const std::function<FetchedToken()>& fetch,
                  std::string_view rejected = "", const Stop& stop = {}) override;

 private:
  FetchedToken Shared(const std::string& tokenKey, const std::function<FetchedToken()>& fetch,
                      std::string_view rejected, const Stop& stop);
  // The token stored in Redis when it is usable: not `rejected`, not about to expire. nullopt
  // when Redis cannot be reached; a FetchedToken with no token when none is usable.
  std::optional<FetchedToken> Stored(const std::string& tokenKey, std::string_view rejected);
  void Store(const std::string& tokenKey, const FetchedToken& fresh);

  RedisLink& link_;
  const std::string prefix_;
  InProcessTokenStore local_;
};

}  // namespace qf
