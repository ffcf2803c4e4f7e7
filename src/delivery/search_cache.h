// What this instance remembers of titles searched lately: the list found for each, or that nothing
// was found, keyed by the cleaned title; at most `titles` of them, the least recently used going
// first. A found list is given as fresh for `found` and may still stand in for a failed search up
// to `stale` after it was found; "nothing found" is given for `notFound`. Failures are never kept.
//
// Everything it keeps lives in a memory pool of its own: entries made one by one through a burst
// of searches would otherwise be scattered over all the memory the burst used, and keep the
// allocator from giving any of it back afterwards.
//
// Threads: one (the endpoint's I/O thread); nothing in it waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <list>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "callback/endpoint_settings.h"
#include "text/text.h"

namespace qf {

class SearchCache {
 public:
  using Clock = std::chrono::steady_clock;

  // The list found for `title` ("" when nothing was found) while it is fresh by `settings`.
  std::optional<Text> Fresh(const Text& title, const SearchCacheSettings& settings,
                            Clock::time_point now);
  // A list found for `title` no longer ago than `settings.stale`.
  std::optional<Text> Stale(const Text& title, const SearchCacheSettings& settings,
                            Clock::time_point now);
  // What a search found (`list` empty: nothing). Drops what is too old to be given at all, and
  // the least recently used titles beyond `settings.titles`.
  void Store(const Text& title, const Text& list, const SearchCacheSettings& settings,
             Clock::time_point now);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::pmr::string title;
    std::pmr::string list;  // empty: nothing found
    Clock::time_point storedAt;
  };
  using Order = std::pmr::list<Entry>;  // most recently used first

  // The entry of `title`, made the most recently used; null when there is none.
  Entry* Use(const Text& title);
  // Whether `entry` can still be given in any way.
  static bool Useful(const Entry& entry, const SearchCacheSettings& settings,
                     Clock::time_point now);

  std::pmr::unsynchronized_pool_resource pool_;  // first: made before, and gone after, the rest
  Order order_{&pool_};
  // Keyed by views of the entries' own titles, which stay where they are while the entry lives.
  std::pmr::unordered_map<std::string_view, Order::iterator> entries_{&pool_};
};

}  // namespace qf
