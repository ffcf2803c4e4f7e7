// A title's one search and the cache of titles: what a finished search leaves in the record of
// titles and the cache, and what each follower waiting on it gets. Decided here, carried out by
// the journey (delivery/journey.h). Pure: no clock, no thread, no I/O.
//
//   found        the list, kept `found` long for other instances, stored in the cache
//   nothing      no list, kept `notFound` long, stored in the cache ("nothing found")
//   failed       kept nowhere; a follower gets the last list found for the title (stale) when the
//                cache still has one, else what a failure gives
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "callback/endpoint_observer.h"
#include "callback/endpoint_settings.h"
#include "callback/message_dispatch.h"
#include "delivery/delivery_record.h"
#include "text/text.h"

namespace qf {

// What the record of titles carries: what the title's one search found, here or on another
// instance, or that the stop cut it short.
struct TitleOutcome {
  MovieSearch found{};  // failed, unless a search said otherwise
  bool released = false;
};

// Crosses to other instances as the answer a search message's record would carry (a text reply
// with the list, no reply, or failed), as instances of every version read it.
template <>
struct RecordValue<TitleOutcome> {
  static std::string Encode(const TitleOutcome& outcome);
  static std::optional<TitleOutcome> Decode(std::string_view bytes);
  static TitleOutcome Unanswered() { return {}; }  // nothing is known of the title
  static TitleOutcome Released() { return {{}, true}; }
};

using TitleRecord = DeliveryRecordOf<TitleOutcome>;
extern template class DeliveryRecordOf<TitleOutcome>;

// How long a finished search is kept for other instances (0: not at all).
std::chrono::seconds KeptFor(const MovieSearch& found, const SearchCacheSettings& cache);

// Whether the search knows the title (found or nothing found), as opposed to a failure.
bool KnowsTheTitle(const MovieSearch& found);

// What one follower waiting on the search gets: the list, whether it goes into the cache, and how
// the cache counts it. `stale`: the cache's last list for the title, asked only after a failure.
struct FollowerList {
  Text list;
  bool store = false;
  SearchCacheResult result = SearchCacheResult::kMiss;
};
FollowerList ListForFollower(const MovieSearch& found, bool joined, std::optional<Text> stale);

}  // namespace qf
