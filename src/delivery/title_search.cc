/*
 * Translates a title's finished search between the answer form that the record of titles carries
 * and what the cache and followers receive. Encode and Decode map found, nothing found, released
 * and failed onto answer outcomes in both directions. KeptFor and ListForFollower decide, from the
 * search result alone, how long it is kept and what each waiter gets.
 */
#include "delivery/title_search.h"

#include "delivery/answer_codec.h"

namespace qf {

std::string RecordValue<TitleOutcome>::Encode(const TitleOutcome& outcome) {
  // Starts as failed, with the list as content in every case. Released is checked first, so a
  // released outcome crosses as released even when a list was found.
  Answer answer{Text(), false, Kind::kText, Outcome::kFailed, outcome.found.list};
  if (outcome.released) {
    answer.outcome = Outcome::kReleased;
  } else if (outcome.found.result == MovieSearch::Result::kFound) {
    answer.outcome = Outcome::kTextReply;
  } else if (outcome.found.result == MovieSearch::Result::kNotFound) {
    answer.outcome = Outcome::kNoReply;
  }
  return EncodeAnswer(answer);
}

std::optional<TitleOutcome> RecordValue<TitleOutcome>::Decode(std::string_view bytes) {
  const std::optional<Answer> answer = DecodeAnswer(bytes);
  if (!answer) return std::nullopt;
  // Failed until the outcome says otherwise. The content becomes the list whatever the outcome,
  // and any outcome other than the three below leaves the title unknown.
  TitleOutcome outcome{{MovieSearch::Result::kFailed, answer->content}, false};
  switch (answer->outcome) {
    case Outcome::kTextReply:
      outcome.found.result = MovieSearch::Result::kFound;
      break;
    case Outcome::kNoReply:
      outcome.found.result = MovieSearch::Result::kNotFound;
      break;
    case Outcome::kReleased:
      outcome.released = true;
      break;
    default:
      break;  // failed: nothing is known of the title
  }
  return outcome;
}

std::chrono::seconds KeptFor(const MovieSearch& found, const SearchCacheSettings& cache) {
  switch (found.result) {
    case MovieSearch::Result::kFound:
      return cache.found;
    case MovieSearch::Result::kNotFound:
      return cache.notFound;
    case MovieSearch::Result::kFailed:
      break;  // given to those waiting, and not kept
  }
  return std::chrono::seconds(0);
}

bool KnowsTheTitle(const MovieSearch& found) {
  return found.result != MovieSearch::Result::kFailed;
}

FollowerList ListForFollower(const MovieSearch& found, bool joined, std::optional<Text> stale) {
  // A failure with no stale list passes on the failed search's own list and is not stored. With
  // one, the stale list replaces it and is counted as stale rather than joined or missed.
  FollowerList given{found.list, false,
                     joined ? SearchCacheResult::kJoined : SearchCacheResult::kMiss};
  if (KnowsTheTitle(found)) {
    given.store = true;
  } else if (stale) {
    // The services failed: the last list found for the title is better than none.
    given.list = std::move(*stale);
    given.result = SearchCacheResult::kStale;
  }
  return given;
}

}  // namespace qf
