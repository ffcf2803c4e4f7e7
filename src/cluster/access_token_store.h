// Where the account's access token for WeChat's API is kept between calls. Each fetch of a new
// token replaces the one before it at WeChat, so the program fetches one at a time and shares it.
//
// Any thread. InProcessTokenStore keeps the token in the process; RedisTokenStore
// (cluster/redis_token_store.h) shares it between the instances that name the same Redis.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qf {

struct FetchedToken {
  std::string token;  // "" when the fetch failed
  std::chrono::seconds expiresIn{0};
};

class AccessTokenStore {
 public:
  using Clock = std::chrono::steady_clock;
  // A token is used until this long before WeChat says it expires.
  static constexpr std::chrono::minutes kRenewBefore{5};

  virtual ~AccessTokenStore() = default;

  // The token of `account` (its AppID) kept, or a new one from `fetch` when none is kept, the one
  // kept is about to expire, or it is `rejected` (WeChat refused it). However many callers ask at
  // once, one fetch per account runs and the others wait for its result; "" when it failed. One
  // account's token is never handed out for another.
  //
  // `stop` (optional) bounds the waiting for a fetch made by another caller or instance: asked
  // while waiting, it gives why the wait must end now (the call's time is up, the endpoint is
  // stopping), or null to go on waiting; the result is then "" and the reason is logged.
  using Stop = std::function<const char*()>;
  virtual std::string Get(std::string_view account, const std::function<FetchedToken()>& fetch,
                          std::string_view rejected = "", const Stop& stop = {}) = 0;

  // How often a wait looks whether it must stop.
  static constexpr std::chrono::milliseconds kLookEvery{50};
};

// Says on standard error that a wait for a token fetch ended early, and why.
void LogTokenWaitStopped(const char* why);

class InProcessTokenStore : public AccessTokenStore {
 public:
  std::string Get(std::string_view account, const std::function<FetchedToken()>& fetch,
                  std::string_view rejected = "", const Stop& stop = {}) override;

 private:
  struct Kept {
    std::string token;
    Clock::time_point renewAt;
    bool fetching = false;
    unsigned fetches = 0;  // counts finished fetches, so waiters see that one finished
  };

  std::mutex mutex_;
  std::condition_variable fetched_;
  std::map<std::string, Kept, std::less<>> accounts_;  // guarded by mutex_
};

}  // namespace qf
