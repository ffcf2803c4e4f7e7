/*
 * Exposes the program's metrics through one prometheus-cpp registry. The constructor registers
 * every family and makes each series the program is known to produce, keeping raw pointers to
 * them. Event handlers then only index arrays by enum value or service position and increment or
 * observe. Request counters of an unforeseen kind and outcome are made lazily in lock-free slots.
 * Callers set the alert state with SetProgramState, then call Scrape, which pushes the endpoint's
 * gauges and serializes the whole registry.
 */
#include "app/program_metrics.h"

#include <prometheus/text_serializer.h>

#include "app/service_keys.h"

namespace qf {
namespace {

// Request latency in seconds, from half a millisecond to a minute. A function-local static builds
// it once and shares it across every per-kind histogram.
const prometheus::Histogram::BucketBoundaries& RequestBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 2.5, 5, 10, 15, 30, 60};
  return buckets;
}

// Outside-service latency in seconds, from 10 ms to 60 s, with coarser low buckets than request
// latency.
const prometheus::Histogram::BucketBoundaries& OutsideBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2,
                                                                  3,    5,    10,  15,   30,  60};
  return buckets;
}

// Whether the program ever asks the service at `key` (some keys are only written into replies
// and links, or are no service at all).
bool IsAsked(std::string_view key) {
  // These four keys never get per-service counters, histograms or open gauges.
  return key != "verify_tls" && key != "news_picture" && key != "sharecode_logo" &&
         key != "coupon_landing";
}

// The kinds and outcomes the program answers with, made at start.
constexpr std::pair<Kind, Outcome> kKnownAnswers[] = {
    {Kind::kVerification, Outcome::kEcho},
    {Kind::kVerification, Outcome::kMismatch},
    {Kind::kSubscribe, Outcome::kTextReply},
    {Kind::kSubscribe, Outcome::kNoReply},
    {Kind::kText, Outcome::kTextReply},
    {Kind::kText, Outcome::kNews},
    {Kind::kText, Outcome::kNoReply},
    {Kind::kOtherMessage, Outcome::kNoReply},
    {Kind::kMessage, Outcome::kSignatureMismatch},
    {Kind::kMessage, Outcome::kMsgSignatureMismatch},
    {Kind::kMessage, Outcome::kNoAesKey},
    {Kind::kMessage, Outcome::kNoEncrypt},
    {Kind::kMessage, Outcome::kCannotDecrypt},
    {Kind::kMessage, Outcome::kOtherAccount},
    {Kind::kNoMessage, Outcome::kNoReply},
    {Kind::kRequest, Outcome::kFailed},
    {Kind::kRepeatedDelivery, Outcome::kNotReady},
    {Kind::kRepeatedDelivery, Outcome::kPendingReply},
    {Kind::kRepeatedDelivery, Outcome::kUnansweredElsewhere},
    {Kind::kVerification, Outcome::kNoToken},
    {Kind::kMessage, Outcome::kNoToken},
    {Kind::kVerification, Outcome::kStaleTimestamp},
    {Kind::kMessage, Outcome::kStaleTimestamp},
    {Kind::kVerification, Outcome::kMalformedQuery},
    {Kind::kMessage, Outcome::kMalformedQuery},
    {Kind::kVerification, Outcome::kReplayedQuery},
    {Kind::kMessage, Outcome::kReplayedQuery},
    {Kind::kVerification, Outcome::kUnlistedAddress},
    {Kind::kMessage, Outcome::kUnlistedAddress},
    {Kind::kSubscribe, Outcome::kUnlistedAddress},
    {Kind::kText, Outcome::kUnlistedAddress},
    {Kind::kText, Outcome::kLimited},
    {Kind::kText, Outcome::kReleased},
    {Kind::kText, Outcome::kPaused},
    {Kind::kOtherMessage, Outcome::kTextReply},
    {Kind::kVoice, Outcome::kTextReply},
    {Kind::kVoice, Outcome::kNoReply},
};

}  // namespace

// registry_ is declared before requestFamily_, so the registry exists when the family registers
// into it; requestFamily_ is a reference and must be bound here.
ProgramMetrics::ProgramMetrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requestFamily_(prometheus::BuildCounter()
                         .Name("quillfern_requests_total")
                         .Help("Requests answered, by kind and what they got")
                         .Register(*registry_)) {
  // Fills the known slots up front, so most later RequestCounter calls return on the acquire load
  // without touching the family.
  for (const auto& [kind, outcome] : kKnownAnswers) RequestCounter(kind, outcome);
  auto& requestSeconds = prometheus::BuildHistogram()
                             .Name("quillfern_request_duration_seconds")
                             .Help("From a request's arrival to its answer, by kind")
                             .Register(*registry_);
  // Index k is taken as the Kind value k, so requestSeconds_ holds one histogram per kind, in enum
  // order.
  for (size_t k = 0; k < kKinds; ++k) {
    requestSeconds_[k] = &requestSeconds.Add({{"kind", std::string(NameOf(static_cast<Kind>(k)))}},
                                             RequestBuckets());
  }
  auto& repeated = prometheus::BuildCounter()
                       .Name("quillfern_repeated_deliveries_total")
                       .Help("Repeated deliveries of a message, by how they ended")
                       .Register(*registry_);
  // The same pattern as the per-kind histograms: array position e names enum value e, so the
  // array's size sets how many outcomes get a series.
  for (size_t e = 0; e < repeatedDeliveries_.size(); ++e) {
    repeatedDeliveries_[e] =
        &repeated.Add({{"outcome", std::string(NameOf(static_cast<RepeatedDeliveryEnd>(e)))}});
  }
  auto& late = prometheus::BuildCounter()
                   .Name("quillfern_late_replies_total")
                   .Help("Answers that missed the last delivery, by outcome")
                   .Register(*registry_);
  for (size_t e = 0; e < lateReplies_.size(); ++e) {
    lateReplies_[e] = &late.Add({{"outcome", std::string(NameOf(static_cast<LateReplyEnd>(e)))}});
  }
  auto& cache = prometheus::BuildCounter()
                    .Name("quillfern_search_cache_total")
                    .Help("Movie searches, by where their list came from")
                    .Register(*registry_);
  // Four results, one counter each, labelled by NameOf.
  for (size_t r = 0; r < searchCache_.size(); ++r) {
    searchCache_[r] =
        &cache.Add({{"result", std::string(NameOf(static_cast<SearchCacheResult>(r)))}});
  }
  auto& outside = prometheus::BuildCounter()
                      .Name("quillfern_outside_requests_total")
                      .Help("Requests to outside services, by service key and outcome")
                      .Register(*registry_);
  auto& outsideSeconds = prometheus::BuildHistogram()
                             .Name("quillfern_outside_request_duration_seconds")
                             .Help("Time of requests to outside services, by service key")
                             .Register(*registry_);
  // The table's services section has 19 keys; after dropping the four IsAsked rejects, 15 remain.
  std::vector<std::string_view> services;
  for (const ServiceKey& key : kServiceKeys) {
    if (key.section == "services" && IsAsked(key.key)) services.push_back(key.key);
  }
  auto& open = prometheus::BuildGauge()
                   .Name("quillfern_service_open")
                   .Help("1 while calls to the service fail at once, for its recent failures")
                   .Register(*registry_);
  // Only the asked services get an open gauge; "other" is added after this loop, so it never has
  // one.
  for (const std::string_view service : services) {
    serviceOpen_.emplace_back(service, &open.Add({{"service", std::string(service)}}));
  }
  // "other" is added last, so it gets counters and a histogram at the final index, which
  // OnOutsideRequest uses for any unknown key.
  services.push_back("other");
  for (const std::string_view service : services) {
    // A service's index is its row, for example the first asked key at 0 and "other" at 15.
    serviceIndex_.emplace(service, outsideRequests_.size());
    auto& counters = outsideRequests_.emplace_back();
    for (size_t o = 0; o < kOutsideOutcomes; ++o) {
      counters[o] =
          &outside.Add({{"service", std::string(service)},
                        {"outcome", std::string(NameOf(static_cast<OutsideOutcome>(o)))}});
    }
    outsideSeconds_.push_back(
        &outsideSeconds.Add({{"service", std::string(service)}}, OutsideBuckets()));
  }
  // Families with no labels hold one gauge, made here with Add({}), and only that pointer is kept.
  lateRepliesAvailable_ = &prometheus::BuildGauge()
                               .Name("quillfern_late_replies_available")
                               .Help(
                                   "1 while late replies can go out: configured, and taken by "
                                   "WeChat for the account")
                               .Register(*registry_)
                               .Add({});
  openConnections_ = &prometheus::BuildGauge()
                          .Name("quillfern_open_connections")
                          .Help("Connections open on the endpoint")
                          .Register(*registry_)
                          .Add({});
  answersInProgress_ = &prometheus::BuildGauge()
                            .Name("quillfern_answers_in_progress")
                            .Help("Requests received whole and not answered yet")
                            .Register(*registry_)
                            .Add({});
  tokenSet_ = &prometheus::BuildGauge()
                   .Name("quillfern_token_set")
                   .Help("1 while a Token is set; without one nothing is answered")
                   .Register(*registry_)
                   .Add({});
  // Starts at 1, matching ProgramState's default of tokenSet true.
  tokenSet_->Set(1);
  // Only the family is kept, with no child, so this series is absent until SetProgramState first
  // has an age.
  callbackIpsAge_ = &prometheus::BuildGauge()
                         .Name("quillfern_callback_ips_age_seconds")
                         .Help("Age of WeChat's list of callback addresses (none until fetched)")
                         .Register(*registry_);
  redisShared_ = &prometheus::BuildGauge()
                      .Name("quillfern_redis_shared")
                      .Help(
                          "1 while the instances share through Redis; 0 while it is "
                          "unreachable, refuses writes or the password (none without Redis)")
                      .Register(*registry_);
}

// An empty optional leaves an existing series at its last value, because nothing here removes a
// gauge once it is made.
void ProgramMetrics::SetProgramState(const ProgramState& state) {
  tokenSet_->Set(state.tokenSet ? 1 : 0);
  // Add gives the one gauge of no labels each time.
  if (state.callbackIpsAgeSeconds) callbackIpsAge_->Add({}).Set(*state.callbackIpsAgeSeconds);
  if (state.redisShared) redisShared_->Add({}).Set(*state.redisShared ? 1 : 0);
}

// The slot index is kind times kOutcomes plus outcome; with kOutcomes of 20, kind 2 and outcome 3
// give slot 43.
prometheus::Counter& ProgramMetrics::RequestCounter(Kind kind, Outcome outcome) {
  std::atomic<prometheus::Counter*>& slot =
      requests_[static_cast<size_t>(kind) * kOutcomes + static_cast<size_t>(outcome)];
  if (prometheus::Counter* counter = slot.load(std::memory_order_acquire)) return *counter;
  // Two threads may both get here: the family gives both the one counter of these labels.
  prometheus::Counter& made = requestFamily_.Add(
      {{"kind", std::string(NameOf(kind))}, {"outcome", std::string(NameOf(outcome))}});
  // The release store pairs with the acquire load above, so a thread that sees the pointer also
  // sees the counter it points to.
  slot.store(&made, std::memory_order_release);
  return made;
}

// The time histogram is keyed by kind alone, so an unlisted address changes only which counter is
// incremented.
void ProgramMetrics::OnAnswered(const AnsweredRequest& request) {
  // Counted once, as the operator must see it: a request from outside WeChat's addresses.
  RequestCounter(request.kind,
                 request.unlistedAddress ? Outcome::kUnlistedAddress : request.outcome)
      .Increment();
  // Milliseconds are divided by 1000 to match the second-based buckets.
  requestSeconds_[static_cast<size_t>(request.kind)]->Observe(request.milliseconds / 1000);
}

// The three handlers that follow index their arrays by enum value, with no lookup.
void ProgramMetrics::OnRepeatedDelivery(RepeatedDeliveryEnd end) {
  repeatedDeliveries_[static_cast<size_t>(end)]->Increment();
}

void ProgramMetrics::OnLateReply(LateReplyEnd end) {
  lateReplies_[static_cast<size_t>(end)]->Increment();
}

void ProgramMetrics::OnSearchCache(SearchCacheResult result) {
  searchCache_[static_cast<size_t>(result)]->Increment();
}

void ProgramMetrics::OnOutsideRequest(const OutsideRequest& request) {
  const auto it = serviceIndex_.find(request.service);
  // Any key not in the table, including one never asked, is counted under the last row, "other".
  const size_t service = it != serviceIndex_.end() ? it->second : outsideRequests_.size() - 1;
  outsideRequests_[service][static_cast<size_t>(request.outcome)]->Increment();
  outsideSeconds_[service]->Observe(request.seconds);
}

// Gauges that belong to the endpoint are set only here, so between scrapes they hold the values of
// the previous scrape.
std::string ProgramMetrics::Scrape(size_t openConnections, size_t answersInProgress,
                                   const std::function<bool(std::string_view service)>& serviceOpen,
                                   bool lateRepliesAvailable) {
  lateRepliesAvailable_->Set(lateRepliesAvailable ? 1 : 0);
  // With no callback given, the open gauges keep their last values, which start at 0.
  if (serviceOpen) {
    for (const auto& [service, gauge] : serviceOpen_) gauge->Set(serviceOpen(service) ? 1 : 0);
  }
  openConnections_->Set(static_cast<double>(openConnections));
  answersInProgress_->Set(static_cast<double>(answersInProgress));
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

}  // namespace qf
