/*
 * Keeps movie-search lists by title in least-recently-used order. `order_` holds the entries, and
 * `entries_` indexes them by views of their own titles. Each lookup through Use moves its entry to
 * the front. The callers pass in the time, and an empty list records that a title found nothing.
 */
#include "delivery/search_cache.h"

#include <algorithm>

namespace qf {

SearchCache::Entry* SearchCache::Use(const Text& title) {
  const auto it = entries_.find(std::string_view(title));
  if (it == entries_.end()) return nullptr;
  // Splice relinks the node without copying it, so the title views and iterators in `entries_`
  // stay valid.
  order_.splice(order_.begin(), order_, it->second);
  return &*it->second;
}

bool SearchCache::Useful(const Entry& entry, const SearchCacheSettings& settings,
                         Clock::time_point now) {
  const Clock::duration age = now - entry.storedAt;
  if (entry.list.empty()) return age < settings.notFound;
  // A found list is kept while either Fresh or Stale could still give it: with found 60 s and
  // stale 600 s, it stays until it is 600 s old.
  return age < std::max(settings.found, settings.stale);
}

std::optional<Text> SearchCache::Fresh(const Text& title, const SearchCacheSettings& settings,
                                       Clock::time_point now) {
  const Entry* entry = Use(title);
  if (entry == nullptr) return std::nullopt;
  const Clock::duration age = now - entry->storedAt;
  if (age >= (entry->list.empty() ? settings.notFound : settings.found)) return std::nullopt;
  return Text(entry->list);
}

std::optional<Text> SearchCache::Stale(const Text& title, const SearchCacheSettings& settings,
                                       Clock::time_point now) {
  const Entry* entry = Use(title);
  if (entry == nullptr || entry->list.empty() || now - entry->storedAt >= settings.stale) {
    return std::nullopt;
  }
  return Text(entry->list);
}

void SearchCache::Store(const Text& title, const Text& list, const SearchCacheSettings& settings,
                        Clock::time_point now) {
  if (Entry* entry = Use(title)) {
    entry->list.assign(list);
    entry->storedAt = now;
  } else {
    order_.push_front({std::pmr::string(title, &pool_), std::pmr::string(list, &pool_), now});
    entries_.emplace(std::string_view(order_.front().title), order_.begin());
  }
  // The least recently used go first; and those too old to be given at all, as they come to the
  // end (the bound holds either way).
  while (!order_.empty() &&
         (order_.size() > settings.titles || !Useful(order_.back(), settings, now))) {
    // The index entry goes before the node, since its key views the node's title.
    entries_.erase(std::string_view(order_.back().title));
    order_.pop_back();
  }
}

}  // namespace qf
