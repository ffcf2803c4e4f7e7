// Services that are down are skipped at once: when a service opens, how long it stays open, how
// one trial call closes or reopens it, and which ends count against it; and the transport in
// front, which makes no request to an open service and leaves the others alone.
#include "net/service_breakers.h"

#include <gtest/gtest.h>

#include "fakes/scripted_transport.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = ServiceBreakers::Clock;

TEST(ServiceBreakersTest, WhenAServiceOpens) {
  struct Case {
    const char* what;
    std::vector<bool> failed;  // the calls' ends, in order
    std::chrono::milliseconds apart;
    bool open;
  };
  const std::vector<bool> alternating = [] {
    std::vector<bool> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(i % 2 == 1);  // the tenth failure last
    return calls;
  }();
  const Case cases[] = {
      {"five failures in a row", {true, true, true, true, true}, 100ms, true},
      {"four, then an answer", {true, true, true, true, false}, 100ms, false},
      {"an answer breaks the row", {true, true, false, true, true, true}, 100ms, false},
      {"half of twenty within 30 s", alternating, 1000ms, true},
      {"half of twenty over more than 30 s", alternating, 2000ms, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceBreakers breakers;
    Clock::time_point now = Clock::now();
    for (const bool failed : c.failed) {
      ASSERT_TRUE(breakers.Allow("video_search", now));
      breakers.Record("video_search", failed, now);
      now += c.apart;
    }
    EXPECT_EQ(breakers.IsOpen("video_search", now), c.open);
    EXPECT_EQ(breakers.Allow("video_search", now), !c.open);
    EXPECT_FALSE(breakers.IsOpen("catalogue", now));  // each service counts its own
  }
}

TEST(ServiceBreakersTest, AnOpenServiceIsTriedByOneCallAfter30s) {
  ServiceBreakers breakers;
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 5; ++i) breakers.Record("site", true, t0);
  EXPECT_FALSE(breakers.Allow("site", t0 + 29s));
  // One trial; the others still fail at once while it runs.
  EXPECT_TRUE(breakers.Allow("site", t0 + 30s));
  EXPECT_FALSE(breakers.Allow("site", t0 + 31s));
  EXPECT_TRUE(breakers.IsOpen("site", t0 + 31s));
  // It fails: open for another 30 s.
  breakers.Record("site", true, t0 + 32s);
  EXPECT_FALSE(breakers.Allow("site", t0 + 61s));
  EXPECT_TRUE(breakers.Allow("site", t0 + 62s));
  // It answers: closed, with nothing held against it.
  breakers.Record("site", false, t0 + 63s);
  EXPECT_FALSE(breakers.IsOpen("site", t0 + 63s));
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(breakers.Allow("site", t0 + 64s));
    breakers.Record("site", true, t0 + 64s);
  }
  EXPECT_TRUE(breakers.Allow("site", t0 + 64s));
  // A trial that never reports back does not keep the service shut for ever.
  breakers.Record("site", true, t0 + 64s);
  EXPECT_TRUE(breakers.Allow("site", t0 + 94s));
  EXPECT_FALSE(breakers.Allow("site", t0 + 95s));
  EXPECT_TRUE(breakers.Allow("site", t0 + 155s));
}

TEST(ServiceBreakersTest, WhatCountsAsAFailure) {
  struct Case {
    TransferOutcome outcome;
    long status;
    bool failure;
  };
  const Case cases[] = {
      {TransferOutcome::kOk, 200, false},        {TransferOutcome::kOk, 404, false},
      {TransferOutcome::kOk, 503, true},         {TransferOutcome::kTimedOut, 0, true},
      {TransferOutcome::kFailed, 0, true},       {TransferOutcome::kTooManyRedirects, 0, true},
      {TransferOutcome::kCancelled, 0, false},   {TransferOutcome::kBadAddress, 0, false},
      {TransferOutcome::kNoResources, 0, false},
  };
  for (const Case& c : cases) {
    TransferResult result;
    result.outcome = c.outcome;
    result.status = c.status;
    EXPECT_EQ(ServiceBreakers::IsFailure(result), c.failure)
        << static_cast<int>(c.outcome) << " " << c.status;
  }
}

TEST(ServiceBreakersTest, ACallThatSaysNothingOfItsServiceIsNotCounted) {
  ServiceBreakers breakers;
  const Clock::time_point t0 = Clock::now();
  TransferResult timedOut;
  timedOut.outcome = TransferOutcome::kTimedOut;
  TransferResult cancelled;
  cancelled.outcome = TransferOutcome::kCancelled;
  // A call its own work gave up between failures neither breaks the run nor counts as an answer.
  for (int i = 0; i < 4; ++i) breakers.Ended("site", timedOut, t0);
  breakers.Ended("site", cancelled, t0);
  breakers.Ended("site", timedOut, t0);
  EXPECT_TRUE(breakers.IsOpen("site", t0));
  // A trial given up by its own work decides nothing: the next call tries instead.
  const Clock::time_point later = t0 + ServiceBreakers::kOpenFor;
  ASSERT_TRUE(breakers.Allow("site", later));
  EXPECT_FALSE(breakers.Allow("site", later));
  breakers.Ended("site", cancelled, later);
  EXPECT_TRUE(breakers.Allow("site", later));
}

TEST(BreakingTransportTest, AnOpenServiceIsNotAskedAndTheOthersAre) {
  testing::ScriptedTransport inner;  // the site refuses (nothing scripted); the catalogue answers
  inner.Answer("http://catalogue.example/", 200, "{}");
  ServiceBreakers breakers;
  BreakingTransport transport(inner, breakers);
  const CallContext site{&transport, nullptr, "video_search", true};
  const CallContext catalogue = site.For("catalogue");
  HttpTransfer toSite;
  toSite.url = "http://site.example/so.php";
  HttpTransfer toCatalogue;
  toCatalogue.url = "http://catalogue.example/api.php";
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(transport.Perform(toSite, site).outcome, TransferOutcome::kFailed);
  }
  EXPECT_EQ(inner.asked().size(), 5u);
  // Open: the site's call fails at once, unasked, alone or in a batch; the catalogue's goes out.
  const TransferResult skipped = transport.Perform(toSite, site);
  EXPECT_EQ(skipped.outcome, TransferOutcome::kFailed);
  EXPECT_FALSE(skipped.requestSent);
  const std::vector<TransferResult> both =
      transport.PerformAll({toSite, toCatalogue, toSite}, {site, catalogue, site});
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0].outcome, TransferOutcome::kFailed);
  EXPECT_EQ(both[1].status, 200);
  EXPECT_EQ(both[2].outcome, TransferOutcome::kFailed);
  const auto asked = inner.asked();
  ASSERT_EQ(asked.size(), 6u);
  EXPECT_EQ(asked.back().service, "catalogue");
}

}  // namespace
}  // namespace qf
