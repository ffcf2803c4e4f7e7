// What the program tells those who watch it beside the endpoint's events: how each outside request
// ended, and the health of the Redis the instances share, in the words of the layers that saw
// them (net/ and redis/). The access log, the metrics and the status board hear both; the endpoint
// knows nothing of either.
//
// Threads: OnOutsideRequest on the thread that made the request (a worker, or the program's own);
// OnRedisHealth on any thread. An observer must be quick and safe from several threads at once.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "callback/endpoint_observer.h"
#include "net/transport.h"
#include "redis/redis_outage_log.h"

namespace qf {

// How an outside request ended, as the metrics and the status page count it.
enum class OutsideOutcome : std::uint8_t {
  kOk,         // "ok"
  kHttpError,  // "http error": an answer with status 400 or more
  kTimeout,    // "timeout"
  kCancelled,  // "cancelled": its budget was abandoned
  kFailed,     // "failed": no answer (refused, reset, unreadable)
};
std::string_view NameOf(OutsideOutcome outcome);
OutsideOutcome OutsideOutcomeOf(TransferOutcome outcome, long status);

struct OutsideRequest {
  std::string_view service;  // its key in `services`, or "other"
  OutsideOutcome outcome = OutsideOutcome::kOk;
  double seconds = 0;
};

class ProgramObserver : public EndpointObserver {
 public:
  virtual void OnOutsideRequest(const OutsideRequest& /*request*/) {}
  // Redis cannot be reached or refuses to store (`why`), at the start of an outage and then at
  // most once a minute while it lasts; or the outage is over (`why` empty).
  virtual void OnRedisHealth(std::string_view /*where*/, RedisOutageLog::Said /*said*/,
                             std::string_view /*why*/) {}
};

// Hands every event, the endpoint's and the program's, to each observer given, in order. The
// observers must outlive the fanout.
class ProgramFanout : public FanoutOf<ProgramObserver> {
 public:
  using FanoutOf<ProgramObserver>::FanoutOf;

  void OnOutsideRequest(const OutsideRequest& request) override {
    for (auto* each : observers_) each->OnOutsideRequest(request);
  }
  void OnRedisHealth(std::string_view where, RedisOutageLog::Said said,
                     std::string_view why) override {
    for (auto* each : observers_) each->OnRedisHealth(where, said, why);
  }
};

}  // namespace qf
