#include "cluster/access_token_store.h"

#include <cstdio>

namespace qf {

void LogTokenWaitStopped(const char* why) {
  std::fprintf(stderr, "quillfern: access token: stopped waiting for another fetch: %s\n", why);
}

std::string InProcessTokenStore::Get(std::string_view account,
                                     const std::function<FetchedToken()>& fetch,
                                     std::string_view rejected, const Stop& stop) {
  std::unique_lock lock(mutex_);
  auto it = accounts_.find(account);
  if (it == accounts_.end()) it = accounts_.emplace(std::string(account), Kept()).first;
  Kept& kept = it->second;  // entries are never erased: the reference stays good
  const auto usable = [&] {
    return !kept.token.empty() && kept.token != rejected && Clock::now() < kept.renewAt;
  };
  if (usable()) return kept.token;
  if (kept.fetching) {
    // Someone is fetching already: its result is the answer for everyone waiting.
    const unsigned seen = kept.fetches;
    while (kept.fetches == seen) {
      // Asked without the lock: it is the caller's, and may look at anything.
      lock.unlock();
      if (const char* why = stop ? stop() : nullptr) {
        LogTokenWaitStopped(why);
        return std::string();
      }
      lock.lock();
      if (kept.fetches != seen) break;
      fetched_.wait_for(lock, kLookEvery);
    }
    return kept.token;
  }
  kept.fetching = true;
  lock.unlock();
  FetchedToken fresh;
  try {
    fresh = fetch();
  } catch (...) {
    fresh = FetchedToken();
  }
  lock.lock();
  kept.token = fresh.token;
  kept.renewAt = Clock::now() + fresh.expiresIn - kRenewBefore;
  kept.fetching = false;
  ++kept.fetches;
  fetched_.notify_all();
  return kept.token;
}

}  // namespace qf
