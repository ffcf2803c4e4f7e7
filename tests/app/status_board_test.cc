// What the operator's page gathers: the most asked titles over a sliding day, bounded; the last
// requests; each service's median time and last failure; and the JSON and HTML written of them.
#include "app/status_board.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/status_report.h"
#include "app/title_tally.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A fixed instant makes every time window below independent of the real clock.
const Clock::time_point kNoon = Clock::from_time_t(1765600000);

// Add records a found or not-found ask for a title at a given time. Top(n, now) returns at most n
// titles, most asked first, counting only asks within the day before now.
TEST(TitleTallyTest, MostAskedFirstOverTheLastDay) {
  TitleTally tally;
  for (int i = 0; i < 3; ++i) tally.Add("a", true, kNoon);
  tally.Add("b", false, kNoon);
  tally.Add("b", true, kNoon + 10min);
  tally.Add("c", false, kNoon - 23h);  // within the day at noon, out of it an hour later
  const auto top = tally.Top(20, kNoon);
  ASSERT_EQ(top.size(), 3u);
  EXPECT_EQ(top[0].title, "a");
  EXPECT_EQ(top[0].found, 3u);
  EXPECT_EQ(top[1].title, "b");
  EXPECT_EQ(top[1].found, 1u);
  EXPECT_EQ(top[1].notFound, 1u);
  EXPECT_EQ(top[2].title, "c");
  EXPECT_EQ(tally.Top(1, kNoon).size(), 1u);
  // One hour later, c's ask is 24 hours old and no longer counts, so two titles remain.
  EXPECT_EQ(tally.Top(20, kNoon + 1h).size(), 2u);
  // At +24h even b's ask from ten minutes after kNoon no longer counts.
  EXPECT_EQ(tally.Top(20, kNoon + 24h).size(), 0u);
  // The same hour of the next day is counted afresh, not on top of the day before.
  tally.Add("a", false, kNoon + 24h);
  const auto nextDay = tally.Top(20, kNoon + 24h);
  ASSERT_EQ(nextDay.size(), 1u);
  // The result is found 0 and not found 1, so a's three earlier finds were not carried into the
  // new day.
  EXPECT_EQ(nextDay[0].found, 0u);
  EXPECT_EQ(nextDay[0].notFound, 1u);
}

// Once kTitles titles are held, a new title pushes out the one asked least recently. Asking "kept"
// again at kNoon moves it ahead of the t titles, which were last asked at kNoon-3h.
TEST(TitleTallyTest, AtMostTheBoundOfTitlesTheLeastRecentlyAskedGoingFirst) {
  TitleTally tally;
  tally.Add("kept", true, kNoon - 2h);
  for (size_t i = 0; i < TitleTally::kTitles; ++i) {
    tally.Add("t" + std::to_string(i), true, kNoon - 3h);
  }
  tally.Add("kept", true, kNoon);  // asked again, most recently
  tally.Add("new", true, kNoon);
  EXPECT_LE(tally.size(), TitleTally::kTitles);
  const auto top = tally.Top(2, kNoon);
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[0].title, "kept");
  // Two finds means the count from kNoon-2h survived the later ask.
  EXPECT_EQ(top[0].found, 2u);
}

TEST(StatusBoardTest, TheLastRequestsAndEachServicesTimesAndFailures) {
  Clock::time_point now = kNoon;
  // The lambda reads now by reference, so advancing now moves the board's clock.
  StatusBoard board([&] { return now; });
  // There are 60 answers, with milliseconds 0 to 59. Only kRecent stay, newest first; front 59 and
  // back 10 means 50 are kept.
  for (int i = 0; i < 60; ++i) {
    board.OnAnswered({"1.2.3.4", Kind::kText, Outcome::kTextReply, 0, double(i), false});
  }
  // The median of 0.1, 0.3 and 0.2 s is 0.2 s, which is the 200 ms expected below.
  for (const double seconds : {0.1, 0.3, 0.2}) {
    board.OnOutsideRequest({"video_search", OutsideOutcome::kOk, seconds});
  }
  now += 1min;
  // A timeout counts as a failure stamped kNoon+1min. The cancelled and unknown requests below
  // create no entry, which leaves two services.
  board.OnOutsideRequest({"catalogue", OutsideOutcome::kTimeout, 15.0});
  board.OnOutsideRequest({"shortener", OutsideOutcome::kCancelled, 1.0});  // says nothing of it
  board.OnOutsideRequest({"other", OutsideOutcome::kFailed, 1.0});         // not a service's key
  const StatusBoard::Snapshot snapshot = board.Take();
  ASSERT_EQ(snapshot.recent.size(), StatusBoard::kRecent);
  EXPECT_EQ(snapshot.recent.front().milliseconds, 59);  // newest first
  EXPECT_EQ(snapshot.recent.back().milliseconds, 10);
  ASSERT_EQ(snapshot.services.size(), 2u);
  EXPECT_DOUBLE_EQ(*snapshot.services.at("video_search").medianMilliseconds, 200);
  EXPECT_FALSE(snapshot.services.at("video_search").lastFailure);
  EXPECT_EQ(snapshot.services.at("catalogue").lastFailure, kNoon + 1min);
}

TEST(StatusReportTest, TheJsonHasTheKeysOperatorsReadAndThePageEscapesWhatItShows) {
  StatusReport report;
  report.now = kNoon;
  report.settingsFile = "/etc/quillfern/gzh.ini";
  report.readAt = kNoon - 1h;
  report.tokenSet = true;
  report.placeholders = {"catalogue"};
  report.searchWord = "搜";
  report.welcome = "欢迎<script>alert(1)</script>";
  report.keywords = 2;
  report.menuKeys = 3;
  report.services = {{"video_search", {true, kNoon - 5s, 15000.0}}};
  report.lateRepliesWhyNot = "late_replies=0";
  report.callbackIpCount = 3;
  report.callbackIpsFetchedAt = kNoon - 2h;
  report.recent = {{kNoon, Kind::kText, Outcome::kLimited, 1.25}};
  report.titles = {{"星际 & <穿越>", 4, 1}};
  report.titlesScope = "Counted by this instance.";

  // The report is filled by hand, and StatusJson's text is parsed back so its keys can be checked.
  const nlohmann::json json = nlohmann::json::parse(StatusJson(report));
  for (const char* key :
       {"settings", "services", "late_replies", "callback_ips", "paused", "recent", "titles"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  EXPECT_EQ(json["settings"]["read_at"], IsoTime(kNoon - 1h));
  EXPECT_EQ(json["settings"]["placeholders"], nlohmann::json::array({"catalogue"}));
  EXPECT_EQ(json["settings"]["keywords"], 2);
  EXPECT_EQ(json["settings"]["menu_keys"], 3);
  EXPECT_EQ(json["services"]["video_search"],
            (nlohmann::json{
                {"open", true}, {"last_failure", IsoTime(kNoon - 5s)}, {"median_ms", 15000.0}}));
  EXPECT_EQ(json["late_replies"], (nlohmann::json{{"on", false}, {"why_not", "late_replies=0"}}));
  // The age is now minus the fetch time, 2 h, which is 7200 s.
  EXPECT_EQ(json["callback_ips"], (nlohmann::json{{"count", 3}, {"age_seconds", 7200}}));
  EXPECT_EQ(json["recent"][0],
            (nlohmann::json{
                {"time", IsoTime(kNoon)}, {"kind", "text"}, {"outcome", "limited"}, {"ms", 1.3}}));
  EXPECT_EQ(json["titles"][0],
            (nlohmann::json{{"title", "星际 & <穿越>"}, {"found", 4}, {"not_found", 1}}));
  EXPECT_EQ(IsoTime(kNoon), "2025-12-13T04:26:40Z");

  // The page escapes <, > and & in what it shows, so no raw script tag appears.
  const std::string page = StatusHtml(report);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("欢迎&lt;script&gt;"), std::string::npos);
  EXPECT_NE(page.find("星际 &amp; &lt;穿越&gt;"), std::string::npos);
  // A service reported open with a recent failure is named as down on the page, and in
  // StatusText's line of failing services.
  EXPECT_NE(page.find("video_search is down"), std::string::npos);
  EXPECT_NE(StatusText(report).find("故障服务：video_search"), std::string::npos);
}

}  // namespace
}  // namespace qf
