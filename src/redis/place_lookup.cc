/*
 * Runs a locator's blocking Find on a detached thread, so PlaceBy waits only until its deadline. A
 * place the locator already knows is returned at once. Otherwise one Running record is shared with
 * the thread; it is kept across timed-out calls and dropped once a call reads the result. The
 * destructor reports, once per process, a Find it leaves behind.
 */
#include "redis/place_lookup.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace qf {

// Shared with the lookup's thread, which may outlive the PlaceLookup.
struct PlaceLookup::Running {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;                // guarded by mutex
  std::optional<RedisPlace> place;  // guarded by mutex
  std::string why;                  // guarded by mutex
};

PlaceLookup::PlaceLookup(std::shared_ptr<RedisLocator> locator) : locator_(std::move(locator)) {}

void SayLookupLeft(const std::string& sought) {
  static std::atomic<bool> said{false};
  // exchange sets the flag and returns its old value, so only the first caller, on whichever
  // thread, prints.
  if (said.exchange(true)) return;
  std::fprintf(stderr,
               "quillfern: left the lookup of %s to finish on its own: nothing waits for it\n",
               sought.c_str());
}

PlaceLookup::~PlaceLookup() {
  if (!running_) return;
  bool done = false;
  {
    std::lock_guard lock(running_->mutex);
    // Read under the mutex: the thread may be writing done at the same moment.
    done = running_->done;
  }
  if (!done) SayLookupLeft(locator_->Sought());
}

std::optional<RedisPlace> PlaceLookup::PlaceBy(Clock::time_point until, std::string& why) {
  if (std::optional<RedisPlace> known = locator_->Known()) return known;
  if (!running_) {
    running_ = std::make_shared<Running>();
    std::thread([running = running_, locator = locator_] {
      std::string why;
      std::optional<RedisPlace> place = locator->Find(why);
      {
        std::lock_guard lock(running->mutex);
        running->place = std::move(place);
        running->why = std::move(why);
        running->done = true;
      }
      running->ended.notify_all();
    }).detach();
  }
  std::optional<RedisPlace> place;
  {
    std::unique_lock lock(running_->mutex);
    if (!running_->ended.wait_until(lock, until, [this] { return running_->done; })) {
      why = "still looking up " + locator_->Sought();
      return std::nullopt;
    }
    place = running_->place;
    // The thread's why is copied only on failure; a timeout sets its own text above.
    if (!place) why = running_->why;
  }
  // Each connection looks afresh: the address behind a name, or the primary, may move.
  running_.reset();
  return place;
}

}  // namespace qf
