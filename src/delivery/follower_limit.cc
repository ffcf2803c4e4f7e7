/*
 * Limits each follower's work over a sliding window of kWindow. CountNow drops that follower's
 * stale starts, allows work already counted or still under perMinute, and otherwise answers kTell
 * once per window and kQuiet after that. Count passes the verdict straight to `done`. DropQuiet
 * runs from CountNow or Sweep, at most once every kSweepEvery.
 */
#include "delivery/follower_limit.h"

#include <algorithm>

namespace qf {

void LocalFollowerLimit::Count(const std::string& follower, const std::string& work,
                               unsigned perMinute, std::function<void(Verdict)> done) {
  done(CountNow(follower, work, perMinute));
}

FollowerLimit::Verdict LocalFollowerLimit::CountNow(const std::string& follower,
                                                    const std::string& work, unsigned perMinute) {
  const Clock::time_point now = now_();
  DropQuiet(now);
  Follower& entry = followers_[follower];
  // Starts kWindow old or older no longer count. With perMinute 2 and starts at 0 s and 30 s, new
  // work at 61 s finds one start and is allowed.
  std::erase_if(entry.started, [now](const auto& start) { return now - start.first >= kWindow; });
  const std::size_t workHash = std::hash<std::string>()(work);
  const bool counted = std::any_of(entry.started.begin(), entry.started.end(),
                                   [&](const auto& start) { return start.second == workHash; });
  if (counted) return Verdict::kAllowed;
  if (entry.started.size() < perMinute) {
    entry.started.emplace_back(now, workHash);
    return Verdict::kAllowed;
  }
  if (now < entry.toldUntil) return Verdict::kQuiet;
  entry.toldUntil = now + kWindow;
  return Verdict::kTell;
}

void LocalFollowerLimit::DropQuiet(Clock::time_point now) {
  if (now < nextSweep_) return;
  nextSweep_ = now + kSweepEvery;
  const size_t before = followers_.size();
  std::erase_if(followers_, [now](const auto& item) {
    const Follower& f = item.second;
    // `started` is oldest first, so if its newest start has left the window, every start has.
    const bool workGone = f.started.empty() || now - f.started.back().first >= kWindow;
    return workGone && now >= f.toldUntil;
  });
  // The buckets of a crowd gone are given back too once most of it has gone.
  if (followers_.size() < before / 4) followers_.rehash(0);
}

}  // namespace qf
