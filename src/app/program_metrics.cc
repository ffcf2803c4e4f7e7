#include "app/program_metrics.h"

#include <prometheus/text_serializer.h>

#include "net/header_cookie_rules.h"
#include "net/url_splitter.h"

namespace qf {
namespace {

const prometheus::Histogram::BucketBoundaries& RequestBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {
      0.0005, 0.001, 0.0025, 0.005, 0.01, 0.05, 0.1, 0.5, 1, 2.5, 5, 10, 15, 30, 60};
  return buckets;
}

const prometheus::Histogram::BucketBoundaries& OutsideBuckets() {
  static const prometheus::Histogram::BucketBoundaries buckets = {0.01, 0.05, 0.1, 0.25, 0.5, 1, 2,
                                                                  3,    5,    10,  15,   30,  60};
  return buckets;
}

// Whether the program ever asks the service at `key` (some keys are only written into replies
// and links, or are no service at all).
bool IsAsked(std::string_view key) {
  return key != "verify_tls" && key != "news_picture" && key != "sharecode_logo" &&
         key != "coupon_landing";
}

std::string OutcomeOf(const TransferResult& result) {
  switch (result.code) {
    case CURLE_OK:
      return result.status >= 400 ? "http error" : "ok";
    case CURLE_OPERATION_TIMEDOUT:
      return "timeout";
    case CURLE_ABORTED_BY_CALLBACK:
      return "cancelled";
    default:
      return "failed";
  }
}

}  // namespace

ProgramMetrics::ProgramMetrics(std::function<ServiceSettings()> services)
    : services_(std::move(services)),
      registry_(std::make_shared<prometheus::Registry>()),
      requests_(prometheus::BuildCounter()
                    .Name("quillfern_requests_total")
                    .Help("Requests answered, by kind and what they got")
                    .Register(*registry_)),
      requestSeconds_(prometheus::BuildHistogram()
                          .Name("quillfern_request_duration_seconds")
                          .Help("From a request's arrival to its answer, by kind")
                          .Register(*registry_)),
      outsideRequests_(prometheus::BuildCounter()
                           .Name("quillfern_outside_requests_total")
                           .Help("Requests to outside services, by service key and outcome")
                           .Register(*registry_)),
      outsideSeconds_(prometheus::BuildHistogram()
                          .Name("quillfern_outside_request_duration_seconds")
                          .Help("Time of requests to outside services, by service key")
                          .Register(*registry_)),
      repeatedDeliveries_(prometheus::BuildCounter()
                              .Name("quillfern_repeated_deliveries_total")
                              .Help("Repeated deliveries of a message, by outcome")
                              .Register(*registry_)),
      lateReplies_(prometheus::BuildCounter()
                       .Name("quillfern_late_replies_total")
                       .Help("Answers that missed the last delivery, by outcome")
                       .Register(*registry_)),
      openConnections_(prometheus::BuildGauge()
                           .Name("quillfern_open_connections")
                           .Help("Connections open on the endpoint")
                           .Register(*registry_)
                           .Add({})),
      answersInProgress_(prometheus::BuildGauge()
                             .Name("quillfern_answers_in_progress")
                             .Help("Requests received whole and not answered yet")
                             .Register(*registry_)
                             .Add({})) {
  // Every family shows from the first scrape: the known outcomes and services start at zero.
  for (const char* outcome : {"joined", "not ready, no reply"}) {
    repeatedDeliveries_.Add({{"outcome", outcome}});
  }
  for (const char* outcome : {"sent", "failed", "dropped"})
    lateReplies_.Add({{"outcome", outcome}});
  for (const ServiceKey& key : kServiceKeys) {
    if (key.section != "services" || !IsAsked(key.key)) continue;
    outsideRequests_.Add({{"service", std::string(key.key)}, {"outcome", "ok"}});
    outsideSeconds_.Add({{"service", std::string(key.key)}}, OutsideBuckets());
  }
}

void ProgramMetrics::OnHandled(const AccessRecord& record) {
  const std::string kind(NameOf(record.kind));
  requests_.Add({{"kind", kind}, {"outcome", std::string(NameOf(record.outcome))}}).Increment();
  requestSeconds_.Add({{"kind", kind}}, RequestBuckets()).Observe(record.milliseconds / 1000);
}

void ProgramMetrics::OnRepeatedDelivery(std::string_view outcome) {
  repeatedDeliveries_.Add({{"outcome", std::string(outcome)}}).Increment();
}

void ProgramMetrics::OnLateReply(std::string_view outcome) {
  lateReplies_.Add({{"outcome", std::string(outcome)}}).Increment();
}

void ProgramMetrics::OnOutsideRequest(const std::string& url, const TransferResult& result,
                                      double seconds) {
  const std::string service = ServiceOf(services_(), url);
  outsideRequests_.Add({{"service", service}, {"outcome", OutcomeOf(result)}}).Increment();
  outsideSeconds_.Add({{"service", service}}, OutsideBuckets()).Observe(seconds);
}

std::string ProgramMetrics::Scrape(size_t openConnections, size_t answersInProgress) {
  openConnections_.Set(static_cast<double>(openConnections));
  answersInProgress_.Set(static_cast<double>(answersInProgress));
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

std::string ProgramMetrics::ServiceOf(const ServiceSettings& services, const std::string& url) {
  // The key whose address begins the URL, the longest such; host-only keys match by host.
  std::string best = "other";
  size_t bestLength = 0;
  const std::string host = UrlHost(url);
  const std::string hostAndPort = UrlHost(url, true);
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    const ServiceKey& key = kServiceKeys[i];
    if (key.section != "services") continue;
    const std::string& value = services.ValueAt(i);
    const bool hostOnly = key.key == kItemHostsKey || key.key == "click_host";
    bool matches = false;
    if (hostOnly) {
      for (const Text& part : SplitText(value, ",")) {
        const Text name = TrimSpaces(part);
        matches |= name == host || name == hostAndPort;
      }
    } else {
      matches = !value.empty() && url.starts_with(value);
    }
    const size_t length = hostOnly ? host.size() : value.size();
    if (matches && length > bestLength) {
      best = std::string(key.key);
      bestLength = length;
    }
  }
  return best;
}

}  // namespace qf
