// A title's one search: what it settles with and for how long, and what each follower waiting on
// it gets from it or, after a failure, from the cache's last list.
#include "delivery/title_search.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;

TEST(TitleSearchTest, FoundAndNothingFoundAreKeptAFailureIsNot) {
  SearchCacheSettings cache;
  cache.found = 600s;
  cache.notFound = 60s;
  const struct {
    MovieSearch::Result result;
    Outcome outcome;
    std::chrono::seconds keptFor;
    bool knows;
  } cases[] = {
      {MovieSearch::Result::kFound, Outcome::kTextReply, 600s, true},
      {MovieSearch::Result::kNotFound, Outcome::kNoReply, 60s, true},
      {MovieSearch::Result::kFailed, Outcome::kFailed, 0s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    const SettledSearch settled = SettleSearch({c.result, "LIST"}, cache);
    EXPECT_EQ(settled.answer.outcome, c.outcome);
    EXPECT_EQ(settled.answer.content, "LIST");
    EXPECT_EQ(settled.keptFor, c.keptFor);
    EXPECT_EQ(KnowsTheTitle(settled.answer), c.knows);
  }
}

TEST(TitleSearchTest, EachFollowerGetsTheListOrAfterAFailureTheStaleOne) {
  const Answer found{Text(), false, Kind::kText, Outcome::kTextReply, "FRESH"};
  const Answer nothing{Text(), false, Kind::kText, Outcome::kNoReply, ""};
  const Answer failed{Text(), false, Kind::kText, Outcome::kFailed, ""};
  const struct {
    const char* name;
    Answer settled;
    bool joined;
    std::optional<Text> stale;
    const char* list;
    bool store;
    SearchCacheResult result;
  } cases[] = {
      {"found, searched", found, false, std::nullopt, "FRESH", true, SearchCacheResult::kMiss},
      {"found, joined", found, true, std::nullopt, "FRESH", true, SearchCacheResult::kJoined},
      {"nothing", nothing, false, std::nullopt, "", true, SearchCacheResult::kMiss},
      {"failed, stale", failed, true, Text("OLD"), "OLD", false, SearchCacheResult::kStale},
      {"failed, none", failed, false, std::nullopt, "", false, SearchCacheResult::kMiss},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FollowerList given = ListForFollower(c.settled, c.joined, c.stale);
    EXPECT_EQ(given.list, c.list);
    EXPECT_EQ(given.store, c.store);
    EXPECT_EQ(given.result, c.result);
  }
}

}  // namespace
}  // namespace qf
