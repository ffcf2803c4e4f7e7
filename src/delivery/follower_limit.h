// How much work one follower may start: at most `perMinute` searches and coupon lookups in any
// window of kWindow; past it the follower is told once per kWindow and otherwise gets the empty
// reply. LocalFollowerLimit counts in this process; the Redis one (cluster/redis_follower_limit.h)
// counts for every instance that names the same Redis.
//
// Followers and pieces of work are named by digests (delivery/private_name.h), never by ids.
// Counting the same piece of work again (a repeated delivery that reached the work's start once
// more) counts it once.
//
// Threads: one, the endpoint's I/O thread; `done` is called on it, possibly before Count
// returns, and always exactly once. The endpoint calls Sweep every few seconds, so that what is
// kept of followers quiet for a whole window goes back even when nobody writes any more.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qf {

class FollowerLimit {
 public:
  static constexpr std::chrono::seconds kWindow{60};

  enum class Verdict {
    kAllowed,  // counted: the work may start
    kTell,     // over the limit: tell the follower (once per window)
    kQuiet,    // over the limit and told already: the empty reply
  };

  virtual ~FollowerLimit() = default;
  virtual void Count(const std::string& follower, const std::string& work, unsigned perMinute,
                     std::function<void(Verdict)> done) = 0;
  // Lets go of followers quiet for a whole window (what Redis keeps expires by itself).
  virtual void Sweep() = 0;
};

class LocalFollowerLimit : public FollowerLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` gives the time (tests move it).
  explicit LocalFollowerLimit(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  void Count(const std::string& follower, const std::string& work, unsigned perMinute,
             std::function<void(Verdict)> done) override;
  // The verdict at once: for this class and for the Redis one while Redis is out of reach.
  Verdict CountNow(const std::string& follower, const std::string& work, unsigned perMinute);
  void Sweep() override { DropQuiet(now_()); }

  // Followers kept (for tests).
  size_t size() const { return followers_.size(); }

 private:
  // How often the followers are looked through for those quiet for a whole window.
  static constexpr std::chrono::seconds kSweepEvery{5};

  // Kept small: a crowd of occasional followers is a crowd of these. A piece of work is known by
  // a hash of its name (two names that meet in it count as one piece of work).
  struct Follower {
    std::vector<std::pair<Clock::time_point, std::size_t>> started;  // oldest first
    Clock::time_point toldUntil{};
  };

  // Followers quiet for a whole window go: the map stays as large as the last minute's crowd.
  void DropQuiet(Clock::time_point now);

  const std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Follower> followers_;
  Clock::time_point nextSweep_{};
};

}  // namespace qf
