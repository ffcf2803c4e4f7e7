// A title's one search and the cache of titles: what a finished search leaves in the record and
// the cache, and what each follower waiting on it gets. Decided here, carried out by the endpoint.
// Pure: no clock, no thread, no I/O.
//
//   found        a text reply with the list, kept `found` long, stored in the cache
//   nothing      no reply of its own, kept `notFound` long, stored in the cache ("nothing found")
//   failed       kept nowhere; a follower gets the last list found for the title (stale) when the
//                cache still has one, else what a failure gives
#pragma once

#include <chrono>
#include <optional>

#include "callback/answer.h"
#include "callback/endpoint_observer.h"
#include "callback/endpoint_settings.h"
#include "callback/message_dispatch.h"
#include "text/text.h"

namespace qf {

// What the title's record settles with, and for how long it is kept for other instances.
struct SettledSearch {
  Answer answer;
  std::chrono::seconds keptFor{0};
};
SettledSearch SettleSearch(const MovieSearch& found, const SearchCacheSettings& cache);

// Whether the settled search knows the title (found or nothing found), as opposed to a failure.
bool KnowsTheTitle(const Answer& settled);

// What one follower waiting on the search gets: the list, whether it goes into the cache, and how
// the cache counts it. `stale`: the cache's last list for the title, asked only after a failure.
struct FollowerList {
  Text list;
  bool store = false;
  SearchCacheResult result = SearchCacheResult::kMiss;
};
FollowerList ListForFollower(const Answer& settled, bool joined, std::optional<Text> stale);

}  // namespace qf
