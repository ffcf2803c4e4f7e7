// The program's metrics, in Prometheus' text format through prometheus-cpp's registry and
// serializer. Labels hold only the program's own words (kinds of request, outcomes, service
// keys), never a follower's id or text. Every member is safe from any thread.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/service_settings.h"
#include "callback/endpoint.h"
#include "net/curl_transfer.h"

namespace qf {

class ProgramMetrics {
 public:
  // `services` names the outside service of each request by its key in the settings.
  explicit ProgramMetrics(std::function<ServiceSettings()> services);

  void OnHandled(const AccessRecord& record);
  void OnRepeatedDelivery(std::string_view outcome);
  void OnLateReply(std::string_view outcome);
  void OnOutsideRequest(const std::string& url, const TransferResult& result, double seconds);

  // The text exposition, with the endpoint's gauges as they are now.
  std::string Scrape(size_t openConnections, size_t answersInProgress);

  // The key of the service `url` belongs to, or "other".
  static std::string ServiceOf(const ServiceSettings& services, const std::string& url);

 private:
  const std::function<ServiceSettings()> services_;
  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& requestSeconds_;
  prometheus::Family<prometheus::Counter>& outsideRequests_;
  prometheus::Family<prometheus::Histogram>& outsideSeconds_;
  prometheus::Family<prometheus::Counter>& repeatedDeliveries_;
  prometheus::Family<prometheus::Counter>& lateReplies_;
  prometheus::Gauge& openConnections_;
  prometheus::Gauge& answersInProgress_;
};

}  // namespace qf
