// The answers kept in this process for followers' next texts: what Take gives after each kind of
// write, for how long, and that an answer is given once.
#include "delivery/kept_answers.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using namespace std::chrono_literals;
using State = KeptAnswers::Taken::State;

class KeptAnswersTest : public ::testing::Test {
 protected:
  LocalKeptAnswers::Clock::time_point now_ = LocalKeptAnswers::Clock::now();
  LocalKeptAnswers kept_{[this] { return now_; }};
};

TEST_F(KeptAnswersTest, WhatTheNextTextFindsAfterEachWrite) {
  struct Case {
    const char* what;
    std::function<void(KeptAnswers&)> writes;
    std::chrono::seconds later;  // when the next text comes
    State found;
    Text answer;
  };
  const Case cases[] = {
      {"nothing kept", [](KeptAnswers&) {}, 0s, State::kNothing, ""},
      {"on its way", [](KeptAnswers& k) { k.Expect("f", "m1"); }, 0s, State::kOnItsWay, ""},
      {"on its way, for as long as work may take", [](KeptAnswers& k) { k.Expect("f", "m1"); },
       KeptAnswers::kOnItsWayFor, State::kNothing, ""},
      {"kept", [](KeptAnswers& k) { k.Keep("f", "list"); }, 0s, State::kAnswer, "list"},
      {"kept ten minutes", [](KeptAnswers& k) { k.Keep("f", "list"); }, 599s, State::kAnswer,
       "list"},
      {"and not longer", [](KeptAnswers& k) { k.Keep("f", "list"); }, 600s, State::kNothing, ""},
      {"expected, then kept",
       [](KeptAnswers& k) {
         k.Expect("f", "m1");
         k.Keep("f", "list");
       },
       0s, State::kAnswer, "list"},
      // Another instance's give-up may be heard after the answer was kept: it must not hide it.
      {"kept, then expected",
       [](KeptAnswers& k) {
         k.Keep("f", "list");
         k.Expect("f", "m1");
       },
       0s, State::kAnswer, "list"},
      {"kept, then the follower left",
       [](KeptAnswers& k) {
         k.Keep("f", "list");
         k.Keep("f", "list 2");
         k.Drop("f");
       },
       0s, State::kNothing, ""},
      {"on its way, then the follower left",
       [](KeptAnswers& k) {
         k.Expect("f", "m1");
         k.Drop("f");
       },
       0s, State::kNothing, ""},
      {"another follower left",
       [](KeptAnswers& k) {
         k.Keep("f", "list");
         k.Drop("g");
       },
       0s, State::kAnswer, "list"},
      {"the work ended with nothing",
       [](KeptAnswers& k) {
         k.Expect("f", "m1");
         k.Forget("f", "m1");
       },
       0s, State::kNothing, ""},
      // A text waiting for the first message's answer, given up on in its turn, keeps waiting
      // for that answer; should the first message end with nothing, the text is worked on.
      {"a second message on its way does not replace the first",
       [](KeptAnswers& k) {
         k.Expect("f", "m1");
         k.Expect("f", "m2");
         k.Forget("f", "m2");
       },
       0s, State::kOnItsWay, ""},
      {"and the first's end leaves nothing to wait for",
       [](KeptAnswers& k) {
         k.Expect("f", "m1");
         k.Expect("f", "m2");
         k.Forget("f", "m1");
       },
       0s, State::kNothing, ""},
      {"another message's end forgets nothing",
       [](KeptAnswers& k) {
         k.Expect("f", "m2");
         k.Forget("f", "m1");
       },
       0s, State::kOnItsWay, ""},
      {"an answer kept is not forgotten",
       [](KeptAnswers& k) {
         k.Keep("f", "list");
         k.Forget("f", "m1");
       },
       0s, State::kAnswer, "list"},
      {"another follower's", [](KeptAnswers& k) { k.Keep("g", "list"); }, 0s, State::kNothing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LocalKeptAnswers::Clock::time_point start = now_;
    LocalKeptAnswers kept{[&] { return start; }};
    c.writes(kept);
    start += c.later;
    const KeptAnswers::Taken taken = kept.TakeNow("f");
    EXPECT_EQ(taken.state, c.found);
    EXPECT_EQ(taken.answer, c.answer);
  }
}

TEST_F(KeptAnswersTest, EachAnswerIsGivenOnceOldestFirstAndEntriesGoWhenTheirTimeIsUp) {
  kept_.Keep("f", "first");
  kept_.Expect("f", "m3");  // a third message's give-up does not hide the two kept
  kept_.Keep("f", "second");
  EXPECT_EQ(kept_.TakeNow("f").answer, "first");
  EXPECT_EQ(kept_.TakeNow("f").answer, "second");
  EXPECT_EQ(kept_.TakeNow("f").state, State::kNothing);
  // Answers kept long ago are not given with a new one.
  kept_.Keep("f", "old");
  now_ += KeptAnswers::kKeptFor;
  kept_.Keep("f", "new");
  EXPECT_EQ(kept_.TakeNow("f").answer, "new");
  EXPECT_EQ(kept_.TakeNow("f").state, State::kNothing);
  for (int i = 0; i < 100; ++i) kept_.Keep("f" + std::to_string(i), "list");
  EXPECT_EQ(kept_.size(), 100u);
  now_ += KeptAnswers::kKeptFor + 1min;
  kept_.Expect("g", "m");
  EXPECT_EQ(kept_.size(), 1u);
}

}  // namespace
}  // namespace qf
