// Whether a follower is due the hint that the account reads text (callback/unreadable_message.h):
// at most once in kEvery, so that an album of 100 pictures gets one hint, not 100.
// LocalFollowerHints remembers in this process; the Redis one (cluster/redis_follower_hints.h) for
// every instance that names the same Redis.
//
// Followers are named by digests (delivery/private_name.h), never by ids.
//
// Threads: one, the endpoint's I/O thread; `done` is called on it, possibly before Claim returns,
// and always exactly once. The endpoint calls Sweep every few seconds, so that followers hinted
// long ago are let go even when nobody writes any more.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

namespace qf {

class FollowerHints {
 public:
  static constexpr std::chrono::minutes kEvery{10};

  virtual ~FollowerHints() = default;
  // Whether `follower` is given the hint now (and so not again for kEvery).
  virtual void Claim(const std::string& follower, std::function<void(bool due)> done) = 0;
  virtual void Sweep() = 0;
};

class LocalFollowerHints : public FollowerHints {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` gives the time (tests move it).
  explicit LocalFollowerHints(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  void Claim(const std::string& follower, std::function<void(bool due)> done) override {
    done(ClaimNow(follower));
  }
  // At once: for this class, and for the Redis one while Redis is out of reach.
  bool ClaimNow(const std::string& follower);
  void Sweep() override;

  size_t size() const { return hintedUntil_.size(); }  // for tests

 private:
  const std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Clock::time_point> hintedUntil_;
};

}  // namespace qf
