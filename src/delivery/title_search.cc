#include "delivery/title_search.h"

namespace qf {

SettledSearch SettleSearch(const MovieSearch& found, const SearchCacheSettings& cache) {
  SettledSearch settled{{Text(), false, Kind::kText, Outcome::kFailed, found.list}, {}};
  switch (found.result) {
    case MovieSearch::Result::kFound:
      settled.answer.outcome = Outcome::kTextReply;
      settled.keptFor = cache.found;
      break;
    case MovieSearch::Result::kNotFound:
      settled.answer.outcome = Outcome::kNoReply;
      settled.keptFor = cache.notFound;
      break;
    case MovieSearch::Result::kFailed:
      break;  // given to those waiting, and not kept
  }
  return settled;
}

bool KnowsTheTitle(const Answer& settled) {
  return settled.outcome == Outcome::kTextReply || settled.outcome == Outcome::kNoReply;
}

FollowerList ListForFollower(const Answer& settled, bool joined, std::optional<Text> stale) {
  FollowerList given{settled.content, false,
                     joined ? SearchCacheResult::kJoined : SearchCacheResult::kMiss};
  if (KnowsTheTitle(settled)) {
    given.store = true;
  } else if (stale) {
    // The services failed: the last list found for the title is better than none.
    given.list = std::move(*stale);
    given.result = SearchCacheResult::kStale;
  }
  return given;
}

}  // namespace qf
