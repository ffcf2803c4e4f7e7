// A title's one search: how long what it found is kept, how it crosses to other instances (as the
// answer older instances wrote and read for it), and what each follower waiting on it gets from it
// or, after a failure, from the cache's last list.
#include "delivery/title_search.h"

#include <gtest/gtest.h>

#include "delivery/answer_codec.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

TEST(TitleSearchTest, FoundAndNothingFoundAreKeptAFailureIsNot) {
  SearchCacheSettings cache;
  cache.found = 600s;
  cache.notFound = 60s;
  const struct {
    MovieSearch::Result result;
    Outcome onTheWire;  // the outcome of the answer instances pass for it
    std::chrono::seconds keptFor;
    bool knows;
  } cases[] = {
      {MovieSearch::Result::kFound, Outcome::kTextReply, 600s, true},
      {MovieSearch::Result::kNotFound, Outcome::kNoReply, 60s, true},
      {MovieSearch::Result::kFailed, Outcome::kFailed, 0s, false},
  };
  using Wire = RecordValue<TitleOutcome>;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    const MovieSearch found{c.result, "LIST"};
    EXPECT_EQ(KeptFor(found, cache), c.keptFor);
    EXPECT_EQ(KnowsTheTitle(found), c.knows);
    const std::string bytes = Wire::Encode({found, false});
    EXPECT_EQ(bytes, EncodeAnswer({Text(), false, Kind::kText, c.onTheWire, "LIST"}));
    const std::optional<TitleOutcome> back = Wire::Decode(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->found.result, c.result);
    EXPECT_EQ(back->found.list, "LIST");
    EXPECT_FALSE(back->released);
  }
  const std::optional<TitleOutcome> released = Wire::Decode(Wire::Encode(Wire::Released()));
  ASSERT_TRUE(released);
  EXPECT_TRUE(released->released);
  EXPECT_FALSE(Wire::Decode("not an answer"));
  EXPECT_FALSE(KnowsTheTitle(Wire::Unanswered().found));
}

TEST(TitleSearchTest, EachFollowerGetsTheListOrAfterAFailureTheStaleOne) {
  const MovieSearch found{MovieSearch::Result::kFound, "FRESH"};
  const MovieSearch nothing{MovieSearch::Result::kNotFound, ""};
  const MovieSearch failed{MovieSearch::Result::kFailed, ""};
  const struct {
    const char* name;
    MovieSearch settled;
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
