#include "cluster/access_token_store.h"

namespace qf {

std::string InProcessTokenStore::Get(const std::function<FetchedToken()>& fetch,
                                     std::string_view rejected) {
  std::unique_lock lock(mutex_);
  const auto usable = [&] {
    return !token_.empty() && token_ != rejected && Clock::now() < renewAt_;
  };
  if (usable()) return token_;
  if (fetching_) {
    // Someone is fetching already: its result is the answer for everyone waiting.
    const unsigned seen = fetches_;
    fetched_.wait(lock, [&] { return fetches_ != seen; });
    return token_;
  }
  fetching_ = true;
  lock.unlock();
  FetchedToken fresh;
  try {
    fresh = fetch();
  } catch (...) {
    fresh = FetchedToken();
  }
  lock.lock();
  token_ = fresh.token;
  renewAt_ = Clock::now() + fresh.expiresIn - kRenewBefore;
  fetching_ = false;
  ++fetches_;
  fetched_.notify_all();
  return token_;
}

}  // namespace qf
