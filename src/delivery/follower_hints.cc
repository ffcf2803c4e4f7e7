#include "delivery/follower_hints.h"

namespace qf {

bool LocalFollowerHints::ClaimNow(const std::string& follower) {
  const Clock::time_point now = now_();
  const auto [it, added] = hintedUntil_.try_emplace(follower, now + kEvery);
  if (added) return true;
  if (now < it->second) return false;
  it->second = now + kEvery;
  return true;
}

void LocalFollowerHints::Sweep() {
  const Clock::time_point now = now_();
  const size_t before = hintedUntil_.size();
  std::erase_if(hintedUntil_, [now](const auto& item) { return now >= item.second; });
  // The buckets of a crowd gone are given back too once most of it has gone.
  if (hintedUntil_.size() < before / 4) hintedUntil_.rehash(0);
}

}  // namespace qf
