// Finding where Redis is without waiting on a DNS server or a sentinel that does not answer. A
// locator's Find blocks (for tens of seconds when a DNS server never answers); PlaceLookup runs
// it on a thread of its own and waits only as long as its caller chooses.
//
// PlaceLookup serves one link, one caller at a time (the blocking link lends its connection to one
// call at a time): PlaceBy gives a place known without waiting at once; otherwise it starts a
// Find when none runs, waits for it until `until`, and gives nullopt when it has not ended by
// then; the Find goes on, and the next call that comes after it ended gets its result. The thread
// is detached: a lookup that never ends holds up neither the caller nor the program's end.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "redis/redis_target.h"

namespace qf {

// Says on standard error, once per process, that a lookup still running was left to finish on
// its own (a stop, or a link that went, does not wait for it). Any thread.
void SayLookupLeft(const std::string& sought);

class PlaceLookup {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PlaceLookup(std::shared_ptr<RedisLocator> locator);
  ~PlaceLookup();  // a lookup still running is left to itself, and said (SayLookupLeft)
  PlaceLookup(const PlaceLookup&) = delete;
  PlaceLookup& operator=(const PlaceLookup&) = delete;

  // The place, or nullopt when it is not known by `until` (or cannot be found); `why` says which.
  std::optional<RedisPlace> PlaceBy(Clock::time_point until, std::string& why);

 private:
  struct Running;

  const std::shared_ptr<RedisLocator> locator_;
  std::shared_ptr<Running> running_;  // the Find under way, if any
};

}  // namespace qf
