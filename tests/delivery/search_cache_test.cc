// The cache of titles: how long a found list, "nothing found" and a list standing in for a
// failure are given, and which titles go when it is full.
#include "delivery/search_cache.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = SearchCache::Clock;

TEST(SearchCacheTest, WhatIsGivenAndForHowLong) {
  const SearchCacheSettings settings{600s, 60s, 3600s, 100};
  struct Case {
    const char* what;
    Text stored;  // "" : nothing found
    std::chrono::seconds age;
    std::optional<Text> fresh;
    std::optional<Text> stale;
  };
  const Case cases[] = {
      {"found, new", "LIST", 0s, "LIST", "LIST"},
      {"found, nearly old", "LIST", 599s, "LIST", "LIST"},
      {"found, old", "LIST", 600s, std::nullopt, "LIST"},
      {"found, too old to stand in", "LIST", 3600s, std::nullopt, std::nullopt},
      {"nothing found, new", "", 59s, "", std::nullopt},
      {"nothing found, old", "", 60s, std::nullopt, std::nullopt},
  };
  const Clock::time_point t0 = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchCache cache;
    cache.Store("title", c.stored, settings, t0);
    EXPECT_EQ(cache.Fresh("title", settings, t0 + c.age), c.fresh);
    EXPECT_EQ(cache.Stale("title", settings, t0 + c.age), c.stale);
    EXPECT_EQ(cache.Fresh("other", settings, t0), std::nullopt);
  }
}

TEST(SearchCacheTest, TheLeastRecentlyUsedGoFirstAndTheTooOldGo) {
  SearchCacheSettings settings{600s, 60s, 3600s, 2};
  SearchCache cache;
  const Clock::time_point t0 = Clock::now();
  cache.Store("A", "LIST-A", settings, t0);
  cache.Store("B", "LIST-B", settings, t0);
  EXPECT_EQ(cache.Fresh("A", settings, t0), "LIST-A");  // A is used: B is the oldest in use
  cache.Store("C", "LIST-C", settings, t0);
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.Fresh("B", settings, t0), std::nullopt);
  EXPECT_EQ(cache.Fresh("A", settings, t0), "LIST-A");
  // A title searched again is stored anew, whatever was found.
  cache.Store("A", "", settings, t0 + 10s);
  EXPECT_EQ(cache.Fresh("A", settings, t0 + 10s), "");
  // Entries that can no longer be given go as later ones are stored.
  settings.titles = 100;
  cache.Store("D", "LIST-D", settings, t0 + 4000s);
  EXPECT_EQ(cache.size(), 1u);
}

}  // namespace
}  // namespace qf
