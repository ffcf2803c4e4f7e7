// The metrics as an observer: every family and the known series from the first scrape, each event
// counted where the contract names it, a repeated delivery once by how it ended.
#include "app/program_metrics.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ProgramMetricsTest, EventsLandInTheirSeriesWhichAllShowFromTheStart) {
  ProgramMetrics metrics;
  const std::string empty = metrics.Scrape(0, 0);
  for (const char* line : {
           "quillfern_requests_total{kind=\"subscribe\",outcome=\"text reply\"} 0",
           "quillfern_requests_total{kind=\"repeated delivery\",outcome=\"not ready, no reply\"} 0",
           "quillfern_requests_total{kind=\"message\",outcome=\"no Token\"} 0",
           "quillfern_requests_total{kind=\"text\",outcome=\"limited\"} 0",
           "quillfern_request_duration_seconds_count{kind=\"verification\"} 0",
           "quillfern_repeated_deliveries_total{outcome=\"joined\"} 0",
           "quillfern_repeated_deliveries_total{outcome=\"not ready\"} 0",
           "quillfern_late_replies_total{outcome=\"dropped\"} 0",
           "quillfern_late_replies_total{outcome=\"picked up\"} 0",
           "quillfern_requests_total{kind=\"repeated delivery\",outcome=\"not ready, pending "
           "reply\"} 0",
           "quillfern_outside_requests_total{outcome=\"timeout\",service=\"video_search\"} 0",
           "quillfern_outside_requests_total{outcome=\"ok\",service=\"other\"} 0",
           "quillfern_search_cache_total{result=\"stale\"} 0",
           "quillfern_service_open{service=\"catalogue\"} 0",
           "quillfern_late_replies_available 0",
           "quillfern_requests_total{kind=\"text\",outcome=\"released, no response\"} 0",
           "quillfern_open_connections 0",
           "quillfern_token_set 1",
       }) {
    EXPECT_NE(empty.find(line), std::string::npos) << line << "\n" << empty;
  }
  // Unknown until known: no list fetched yet, no Redis named.
  EXPECT_EQ(empty.find("quillfern_callback_ips_age_seconds "), std::string::npos) << empty;
  EXPECT_EQ(empty.find("quillfern_redis_shared "), std::string::npos) << empty;

  // Through the fanout, as the program hands every event to its observers.
  ProgramFanout events{&metrics};
  events.OnAnswered({"1.2.3.4:5", Kind::kSubscribe, Outcome::kTextReply, 10, 2.5});
  // A pair not made at start is counted all the same.
  events.OnAnswered({"1.2.3.4:5", Kind::kSubscribe, Outcome::kNews, 10, 1});
  // Answered from outside WeChat's addresses: counted as that, once.
  events.OnAnswered({"6.6.6.6:5", Kind::kText, Outcome::kTextReply, 10, 1, true});
  events.OnRepeatedDelivery(RepeatedDeliveryEnd::kNotReady);
  events.OnLateReply(LateReplyEnd::kSent);
  events.OnOutsideRequest({"video_search", OutsideOutcome::kTimeout, 15});
  events.OnOutsideRequest({"no such service", OutsideOutcome::kOk, 0.1});
  events.OnSearchCache(SearchCacheResult::kJoined);
  metrics.SetProgramState({false, 7200.0, false});
  const std::string after = metrics.Scrape(
      3, 1, [](std::string_view service) { return service == "video_search"; }, true);
  for (const char* line : {
           "quillfern_requests_total{kind=\"subscribe\",outcome=\"text reply\"} 1",
           "quillfern_requests_total{kind=\"subscribe\",outcome=\"news\"} 1",
           "quillfern_request_duration_seconds_count{kind=\"subscribe\"} 2",
           "quillfern_requests_total{kind=\"text\",outcome=\"unlisted address\"} 1",
           "quillfern_requests_total{kind=\"text\",outcome=\"text reply\"} 0",
           "quillfern_repeated_deliveries_total{outcome=\"not ready\"} 1",
           "quillfern_repeated_deliveries_total{outcome=\"joined\"} 0",
           "quillfern_late_replies_total{outcome=\"sent\"} 1",
           "quillfern_outside_requests_total{outcome=\"timeout\",service=\"video_search\"} 1",
           "quillfern_outside_requests_total{outcome=\"ok\",service=\"other\"} 1",
           "quillfern_search_cache_total{result=\"joined\"} 1",
           "quillfern_service_open{service=\"video_search\"} 1",
           "quillfern_late_replies_available 1",
           "quillfern_service_open{service=\"catalogue\"} 0",
           "quillfern_open_connections 3",
           "quillfern_answers_in_progress 1",
           "quillfern_token_set 0",
           "quillfern_callback_ips_age_seconds 7200",
           "quillfern_redis_shared 0",
       }) {
    EXPECT_NE(after.find(line), std::string::npos) << line << "\n" << after;
  }
  EXPECT_EQ(after.find("1.2.3.4"), std::string::npos);  // no client, no follower, in any label
}

}  // namespace
}  // namespace qf
