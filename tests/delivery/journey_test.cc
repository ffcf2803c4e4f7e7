// A message's journey after decide, without a socket: the record's ledger is scripted and says
// what the message's arrival found in its one trip (the answer kept for the follower, the
// follower's limit, the title's claim or its list), and the journey must go on from there without
// asking those stores again; with nothing found (Redis out of reach), it asks each of them. A text
// waiting for an answer on its way hears of it from the store's word, not by asking every moment.
#include "delivery/journey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "callback/message_dispatch.h"
#include "delivery/title_search.h"
#include "fakes/scripted_ledger.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using State = KeptAnswers::Taken::State;
using Verdict = FollowerLimit::Verdict;

// Kept answers that count what is asked of them; Take answers as the test says.
class CountingKept : public KeptAnswers {
 public:
  void Expect(const std::string&, const std::string&) override {}
  void Keep(const std::string&, const Text&) override {}
  void Forget(const std::string&, const std::string&) override {}
  void Drop(const std::string& follower) override { dropped.push_back(follower); }
  void Take(const std::string&, std::function<void(Taken)> done) override {
    ++takes;
    done(nextTake);
  }
  Taken TakeWith(const std::string&, Taken taken) override {
    ++takenWith;
    return taken;
  }
  // Word that the follower's entry changed, as a store's subscription brings it.
  void Tell(const std::string& follower) { Changed(follower); }

  Taken nextTake{};
  std::vector<std::string> dropped;
  int takes = 0;
  int takenWith = 0;
};

class CountingLimit : public FollowerLimit {
 public:
  void Count(const std::string&, const std::string&, unsigned,
             std::function<void(Verdict)> done) override {
    ++counts;
    done(Verdict::kAllowed);
  }
  void Sweep() override {}
  int counts = 0;
};

class OneListSearches : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text&, CallBudget&) override {
    ++searches;
    return Text("x9");
  }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { return Text(); }
  std::atomic<int> searches{0};
};

class Events : public EndpointObserver {
 public:
  void OnAnswered(const AnsweredRequest& request) override {
    std::lock_guard lock(mutex);
    answered.push_back(request.outcome);
  }
  void OnLateReply(LateReplyEnd end) override {
    std::lock_guard lock(mutex);
    if (end == LateReplyEnd::kPickedUp) ++pickedUp;
  }
  void OnSearchCache(SearchCacheResult result) override {
    std::lock_guard lock(mutex);
    cache.push_back(result);
  }
  std::mutex mutex;
  std::vector<Outcome> answered;
  std::vector<SearchCacheResult> cache;
  int pickedUp = 0;
};

class JourneyTest : public ::testing::Test {
 protected:
  JourneyTest() {
    auto settings = std::make_shared<EndpointSettings>();
    settings->late.pendingReply = "write again";
    settings->limits.reply = "slow down";
    settings->limits.perMinute = 6;
    settings->cache = {600s, 60s, 3600s, 100};
    settings_ = settings;
    hooks_.settingsForRequest = [this] { return settings_; };
    hooks_.actions = &searches_;
    hooks_.observer = &events_;
    hooks_.makeLedger = [this](asio::io_context&, std::string_view space) {
      auto ledger = std::make_unique<testing::ScriptedLedger>(true);
      (space.empty() ? messages_ : titles_) = ledger.get();
      return ledger;
    };
    hooks_.makeFollowerLimit = [this](asio::io_context&) {
      auto limit = std::make_unique<CountingLimit>();
      limit_ = limit.get();
      return limit;
    };
    hooks_.makeKeptAnswers = [this](asio::io_context&) {
      auto kept = std::make_unique<CountingKept>();
      kept_ = kept.get();
      return kept;
    };
    journey_ = std::make_unique<Journey>(options_, hooks_, io_, pool_, budgets_, stopping_);
  }
  ~JourneyTest() override {
    pool_.Join();
    io_.poll();
  }

  static ServiceCall Search(const std::string& msgId, const Text& title = "星际") {
    InboundMessage message;
    message.fromUserName = "oU1";
    message.toUserName = "gh_1";
    message.msgType = "text";
    message.createTime = "1700000000";
    message.content = title;
    message.msgId = msgId;
    return {message, MovieSearchCall{title, false}};
  }
  void Join(ServiceCall call) {
    journey_->Join({{}, {}, Clock::now(), "client", false}, std::move(call), settings_);
  }
  // Runs the loop until `count` deliveries are answered (3 s at most).
  std::vector<Outcome> Answered(size_t count) {
    for (int i = 0; i < 300; ++i) {
      {
        std::lock_guard lock(events_.mutex);
        if (events_.answered.size() >= count) break;
      }
      io_.run_for(10ms);
    }
    std::lock_guard lock(events_.mutex);
    return events_.answered;
  }

  EndpointOptions options_;
  EndpointHooks hooks_;
  asio::io_context io_;
  // The loop runs in the test's own thread, in bounded slices, even while it has nothing to do.
  asio::executor_work_guard<asio::io_context::executor_type> busy_ = asio::make_work_guard(io_);
  WorkerPool pool_{2};
  BudgetBook budgets_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<const EndpointSettings> settings_;
  OneListSearches searches_;
  Events events_;
  testing::ScriptedLedger* messages_ = nullptr;
  testing::ScriptedLedger* titles_ = nullptr;
  CountingLimit* limit_ = nullptr;
  CountingKept* kept_ = nullptr;
  std::unique_ptr<Journey> journey_;
};

// What a search message's arrival found in its trip, and what the journey then does.
TEST_F(JourneyTest, WhatTheArrivalFoundIsNotAskedAgain) {
  const auto found = [](std::optional<KeptAnswers::Taken> kept, std::optional<Verdict> verdict,
                        std::optional<LedgerClaim> title) {
    return ArrivalFound{std::move(kept), verdict, std::move(title)};
  };
  LedgerClaim listed;
  listed.mine = false;
  listed.answer = RecordValue<TitleOutcome>::Encode({{MovieSearch::Result::kFound, "x9"}, false});
  struct Case {
    const char* name;
    ArrivalFound found;
    Outcome outcome;
    int searches, takes, counts, titleClaims, adopted, pickedUp;
  };
  const Case cases[] = {
      {"an answer kept", found(KeptAnswers::Taken{State::kAnswer, "kept"}, {}, {}),
       Outcome::kTextReply, 0, 0, 0, 0, 0, 1},
      {"over the limit", found(KeptAnswers::Taken{}, Verdict::kTell, {}), Outcome::kLimited, 0, 0,
       0, 0, 0, 0},
      {"the title claimed", found(KeptAnswers::Taken{}, Verdict::kAllowed, LedgerClaim{}),
       Outcome::kTextReply, 1, 0, 0, 0, 1, 0},
      {"the title's list", found(KeptAnswers::Taken{}, Verdict::kAllowed, listed),
       Outcome::kTextReply, 0, 0, 0, 0, 0, 0},
      {"nothing (out of reach)", found({}, {}, {}), Outcome::kTextReply, 1, 1, 1, 1, 0, 0},
  };
  int msgId = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A title of its own for each, so that no case finds another's in the cache.
    const Text title = "t" + std::to_string(msgId);
    messages_->onArrive = [&](const ArrivalAsk&) { return c.found; };
    const int searches = searches_.searches, takes = kept_->takes, counts = limit_->counts;
    const int titleClaims = titles_->claimsMade;
    const size_t adopted = titles_->adopted.size(), answered = events_.answered.size();
    const int pickedUp = events_.pickedUp;
    Join(Search(std::to_string(++msgId), title));
    titles_->LetClaimsGo(io_);  // a title claimed apart is this instance's
    ASSERT_EQ(Answered(answered + 1).size(), answered + 1);
    EXPECT_EQ(events_.answered.back(), c.outcome);
    EXPECT_EQ(searches_.searches - searches, c.searches);
    EXPECT_EQ(kept_->takes - takes, c.takes);
    EXPECT_EQ(limit_->counts - counts, c.counts);
    EXPECT_EQ(titles_->claimsMade - titleClaims, c.titleClaims);
    EXPECT_EQ(titles_->adopted.size() - adopted, static_cast<size_t>(c.adopted));
    EXPECT_EQ(events_.pickedUp - pickedUp, c.pickedUp);
    // Every part was asked of the ledger: a text takes what is kept, is counted, claims its title.
    const ArrivalAsk& asked = messages_->asks.back();
    EXPECT_TRUE(asked.takeKept);
    EXPECT_EQ(asked.perMinute, 6u);
    EXPECT_EQ(asked.titleLedger, titles_);
    EXPECT_EQ(asked.title, DeliveryRecord::NameOf("t:" + title));
  }
}

// A title the cache has is not claimed in the trip, and a repeated delivery asks nothing.
TEST_F(JourneyTest, ATitleInTheCacheAndARepeatAskTheLedgerForNoMore) {
  messages_->onArrive = [](const ArrivalAsk& also) {
    return ArrivalFound{KeptAnswers::Taken{}, Verdict::kAllowed,
                        also.title.empty() ? std::nullopt : std::optional(LedgerClaim{})};
  };
  Join(Search("1"));
  Answered(1);
  Join(Search("2"));
  Answered(2);
  ASSERT_EQ(messages_->asks.size(), 2u);
  EXPECT_FALSE(messages_->asks[0].title.empty());
  EXPECT_TRUE(messages_->asks[1].title.empty());  // found: the cache has it
  Join(Search("2"));                              // WeChat's repeat, answered from the record
  EXPECT_EQ(Answered(3).size(), 3u);
  EXPECT_EQ(messages_->asks.size(), 2u);
  EXPECT_EQ(searches_.searches, 1);
  std::lock_guard lock(events_.mutex);
  EXPECT_EQ(events_.cache,
            (std::vector<SearchCacheResult>{SearchCacheResult::kMiss, SearchCacheResult::kHit}));
}

// A text whose follower's answer is on its way waits for word of it: told, it takes the answer at
// once, long before it would have looked again by itself.
TEST_F(JourneyTest, ATextWaitingForAnAnswerOnItsWayTakesItWhenTold) {
  messages_->onArrive = [](const ArrivalAsk&) {
    return ArrivalFound{KeptAnswers::Taken{State::kOnItsWay, Text()}, {}, {}};
  };
  const Clock::time_point start = Clock::now();
  Join(Search("1"));
  io_.run_for(50ms);
  EXPECT_EQ(Answered(0).size(), 0u);  // waiting
  EXPECT_EQ(kept_->takes, 0);         // the trip took the look
  kept_->nextTake = {State::kAnswer, "kept"};
  kept_->Tell("someone else");
  io_.run_for(50ms);
  EXPECT_EQ(kept_->takes, 0);  // another follower's word wakes nothing
  kept_->Tell(messages_->asks.back().follower);
  ASSERT_EQ(Answered(1).size(), 1u);
  EXPECT_LT(Clock::now() - start, DeliveryRecord::kLookUpEvery);
  EXPECT_EQ(kept_->takes, 1);
  EXPECT_EQ(events_.pickedUp, 1);
}

// An album of pictures gets its follower one hint, and nothing of it is searched, counted or
// takes a kept answer; an unsubscribe drops what is kept for the follower.
TEST_F(JourneyTest, AnAlbumGetsOneHintAndLeavingDropsWhatIsKept) {
  auto settings = std::make_shared<EndpointSettings>(*settings_);
  settings->dispatch.otherReply = "text only";
  settings_ = settings;
  messages_->onArrive = [](const ArrivalAsk&) { return ArrivalFound{}; };
  const auto from = [](const char* follower, const char* type, int msgId) {
    InboundMessage message;
    message.fromUserName = follower;
    message.toUserName = "gh_1";
    message.msgType = type;
    message.createTime = "1700000000";
    message.msgId = std::to_string(msgId);
    return message;
  };
  for (int i = 0; i < 100; ++i) Join(*Decide(*settings_, from("oU1", "image", i)).call);
  Join(*Decide(*settings_, from("oU2", "location", 100)).call);
  const std::vector<Outcome> answered = Answered(101);
  ASSERT_EQ(answered.size(), 101u);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), Outcome::kTextReply), 2);
  EXPECT_EQ(std::count(answered.begin(), answered.end(), Outcome::kNoReply), 99);
  EXPECT_EQ(searches_.searches, 0);
  EXPECT_EQ(limit_->counts, 0);
  EXPECT_EQ(kept_->takes, 0);
  for (const ArrivalAsk& asked : messages_->asks) {
    EXPECT_FALSE(asked.takeKept);
    EXPECT_EQ(asked.perMinute, 0u);
  }

  InboundMessage left = from("oU1", "event", 0);
  left.msgId.clear();
  left.event = left.content = "unsubscribe";
  Join(*Decide(*settings_, left).call);
  ASSERT_EQ(Answered(102).back(), Outcome::kNoReply);
  Join(Search("200"));  // a text from the same follower names them as the store knows them
  EXPECT_EQ(kept_->dropped, std::vector<std::string>{messages_->asks.back().follower});
}

}  // namespace
}  // namespace qf
