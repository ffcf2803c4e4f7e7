// Outside services that are down are skipped at once instead of costing every call its whole
// time-out. Each service (by its key in `services`) counts how its calls end: after
// kFailuresInARow failures in a row, or kWindowFailures of its last kWindowCalls calls within
// kWindow, it is open for kOpenFor: calls to it fail at once, without a request. Then one call
// is let through, and its outcome closes the service or opens it for kOpenFor again.
//
// A failure is what says the service is unwell: no answer (refused, reset, not resolved), a
// time-out, or an HTTP 5xx. A call cancelled by its work, or refused by this program before it
// left (a bad address), says nothing about the service and is not counted.
//
// ServiceBreakers is the state; BreakingTransport (below) puts it in front of a Transport. Any
// thread; a call waits only for the state's lock, never on a request.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/transport.h"

namespace qf {

class ServiceBreakers {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr int kFailuresInARow = 5;
  static constexpr size_t kWindowCalls = 20;
  static constexpr size_t kWindowFailures = 10;
  static constexpr std::chrono::seconds kWindow{30};
  static constexpr std::chrono::seconds kOpenFor{30};
  // A call let through to try an open service that never reports back (its thread ended in an
  // exception, say) does not keep the service shut: another is let through after this.
  static constexpr std::chrono::seconds kTrialAbandonedAfter{60};

  // Whether a call to `service` may go out at `now`; false: it fails at once. A call allowed
  // while the service is open is its trial, and must be reported with Record.
  bool Allow(std::string_view service, Clock::time_point now);
  // How an allowed call ended (`failed` as the header says).
  void Record(std::string_view service, bool failed, Clock::time_point now);
  // An allowed call ended with `result`: recorded when it says something of the service
  // (Counts); otherwise, if it was the trial of an open service, the next call may try instead.
  void Ended(std::string_view service, const TransferResult& result, Clock::time_point now);

  // Whether calls to `service` fail at once now (for the metrics and the status).
  bool IsOpen(std::string_view service, Clock::time_point now);

  // Whether `result` says anything of its service at all, and whether it counts against it.
  static bool Counts(const TransferResult& result);
  static bool IsFailure(const TransferResult& result);

 private:
  struct Service {
    int failuresInARow = 0;
    std::deque<std::pair<Clock::time_point, bool>> recent;  // (when, failed), newest last
    bool open = false;
    Clock::time_point openUntil{};
    bool trialOut = false;
    Clock::time_point trialSince{};
  };

  void Open(Service& service, Clock::time_point now);

  std::mutex mutex_;
  std::map<std::string, Service, std::less<>> services_;  // guarded by mutex_
};

// A Transport that asks the breakers before each transfer: one to an open service is not made
// and ends as kFailed with nothing sent; every other is made by `inner` and its end recorded.
class BreakingTransport : public Transport {
 public:
  // Both must outlive this transport.
  BreakingTransport(Transport& inner, ServiceBreakers& breakers)
      : inner_(inner), breakers_(breakers) {}

  TransferResult Perform(const HttpTransfer& transfer, const CallContext& context) override;
  std::vector<TransferResult> PerformAll(const std::vector<HttpTransfer>& transfers,
                                         const std::vector<CallContext>& contexts) override;
  asio::awaitable<TransferResult> Transfer(const HttpTransfer& transfer,
                                           const CallContext& context) override;
  asio::awaitable<std::vector<TransferResult>> TransferAll(
      const std::vector<HttpTransfer>& transfers,
      const std::vector<CallContext>& contexts) override;

 private:
  // The transfers an open service lets through, and where each result goes back.
  struct Allowed {
    std::vector<HttpTransfer> transfers;
    std::vector<CallContext> contexts;
    std::vector<size_t> where;
  };
  Allowed Admit(const std::vector<HttpTransfer>& transfers,
                const std::vector<CallContext>& contexts);
  std::vector<TransferResult> Merge(size_t count, const Allowed& allowed,
                                    std::vector<TransferResult> made);

  Transport& inner_;
  ServiceBreakers& breakers_;
};

}  // namespace qf
