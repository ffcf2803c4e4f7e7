// The program's metrics, in Prometheus' text format through prometheus-cpp's registry and
// serializer: one of the endpoint's observers (callback/endpoint_observer.h). Labels hold only the
// program's own words (kinds of request, outcomes, service keys), never a follower's id or text.
// Every series the program is known to produce is made at start, so each family shows from the
// first scrape and an event costs a counter's increment, not a lookup in a family. Any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/program_observer.h"

namespace qf {

class ProgramMetrics : public ProgramObserver {
 public:
  ProgramMetrics();

  void OnAnswered(const AnsweredRequest& request) override;
  void OnRepeatedDelivery(RepeatedDeliveryEnd end) override;
  void OnLateReply(LateReplyEnd end) override;
  void OnSearchCache(SearchCacheResult result) override;
  void OnOutsideRequest(const OutsideRequest& request) override;

  // The text exposition, with the endpoint's gauges as they are now; `serviceOpen` (when given)
  // says whether calls to a service fail at once now.
  // The program's state for the operator's alerts, set before a scrape: whether a Token is set,
  // how old WeChat's list of callback addresses is (none: never fetched, and no series), whether
  // the instances share through Redis (none: no Redis, and no series). Any thread.
  struct ProgramState {
    bool tokenSet = true;
    std::optional<double> callbackIpsAgeSeconds;
    std::optional<bool> redisShared;
  };
  void SetProgramState(const ProgramState& state);

  std::string Scrape(size_t openConnections, size_t answersInProgress,
                     const std::function<bool(std::string_view service)>& serviceOpen = {},
                     bool lateRepliesAvailable = false);

 private:
  static constexpr size_t kKinds = kKindCount;
  static constexpr size_t kOutcomes = kOutcomeCount;
  static constexpr size_t kOutsideOutcomes = static_cast<size_t>(OutsideOutcome::kFailed) + 1;

  // The counter of a kind and outcome; one the program was not known to produce is made the
  // first time it comes.
  prometheus::Counter& RequestCounter(Kind kind, Outcome outcome);

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& requestFamily_;
  std::array<std::atomic<prometheus::Counter*>, kKinds * kOutcomes> requests_{};
  std::array<prometheus::Histogram*, kKinds> requestSeconds_{};
  std::array<prometheus::Counter*, 2> repeatedDeliveries_{};
  std::array<prometheus::Counter*, 5> lateReplies_{};
  std::array<prometheus::Counter*, 4> searchCache_{};
  // By service: each asked service's key, then "other".
  std::unordered_map<std::string_view, size_t> serviceIndex_;
  std::vector<std::array<prometheus::Counter*, kOutsideOutcomes>> outsideRequests_;
  std::vector<prometheus::Histogram*> outsideSeconds_;
  std::vector<std::pair<std::string_view, prometheus::Gauge*>> serviceOpen_;  // by service key
  prometheus::Gauge* lateRepliesAvailable_ = nullptr;
  prometheus::Gauge* openConnections_ = nullptr;
  prometheus::Gauge* answersInProgress_ = nullptr;
  prometheus::Gauge* tokenSet_ = nullptr;
  // Made the first time there is a value (a series that is absent says "unknown").
  prometheus::Family<prometheus::Gauge>* callbackIpsAge_ = nullptr;
  prometheus::Family<prometheus::Gauge>* redisShared_ = nullptr;
};

}  // namespace qf
