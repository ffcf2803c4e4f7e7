/*
 * Puts a breaker record per service name behind one mutex and wraps a Transport so that each
 * transfer first asks Allow and reports its end through Ended. Record tracks a run of consecutive
 * failures and a deque of recent outcomes bounded by count and age. Crossing either threshold
 * opens the service. While it is open, only one trial call goes through, and that call's counting
 * outcome closes the service or reopens it. The batch forms admit transfers one by one, run only
 * the admitted ones through the inner transport, and put each result back in its slot; a skipped
 * slot gets an immediate kFailed.
 */
#include "net/service_breakers.h"

namespace qf {

// An answer that arrived counts against the service only for a 5xx status, so a 404 is a success
// here. The return after the switch covers outcome values outside the listed cases.
bool ServiceBreakers::IsFailure(const TransferResult& result) {
  switch (result.outcome) {
    case TransferOutcome::kOk:
      return result.status >= 500;
    case TransferOutcome::kTimedOut:
    case TransferOutcome::kFailed:
    case TransferOutcome::kTooManyRedirects:
      return true;
    case TransferOutcome::kCancelled:
    case TransferOutcome::kBadAddress:
    case TransferOutcome::kNoResources:
      return false;
  }
  return false;
}

// Only the three outcomes that say nothing of the service are left out; everything else, kOk
// included, is passed to Record through Ended.
bool ServiceBreakers::Counts(const TransferResult& result) {
  switch (result.outcome) {
    case TransferOutcome::kCancelled:
    case TransferOutcome::kBadAddress:
    case TransferOutcome::kNoResources:
      return false;
    default:
      return true;
  }
}

// Clearing trialOut means the first Allow after openUntil starts a new trial.
void ServiceBreakers::Open(Service& service, Clock::time_point now) {
  service.open = true;
  service.openUntil = now + kOpenFor;
  service.trialOut = false;
}

// Unknown and closed services pass without creating an entry. Example: opened at t=0, so openUntil
// is 30 s; a call at 31 s becomes the trial; later calls are refused until it reports or until 91
// s, when another trial is granted.
bool ServiceBreakers::Allow(std::string_view name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = services_.find(name);
  if (it == services_.end() || !it->second.open) return true;
  Service& service = it->second;
  if (now < service.openUntil) return false;
  if (service.trialOut && now - service.trialSince < kTrialAbandonedAfter) return false;
  service.trialOut = true;
  service.trialSince = now;
  return true;
}

void ServiceBreakers::Record(std::string_view name, bool failed, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = services_.find(name);
  // The entry is created on the first recorded end, not in Allow.
  if (it == services_.end()) it = services_.emplace(std::string(name), Service{}).first;
  Service& service = it->second;
  if (service.open) {
    // The trial's outcome decides; calls that went out before the service opened and end now
    // say nothing newer.
    if (!service.trialOut) return;
    // A failed trial reopens for another kOpenFor. A successful one resets the whole record, so
    // counting starts from nothing.
    if (failed) return Open(service, now);
    service = Service{};
    return;
  }
  service.failuresInARow = failed ? service.failuresInARow + 1 : 0;
  service.recent.emplace_back(now, failed);
  // Pruning goes by both count (more than 20) and age (older than 30 s). The entry just added is
  // never older than kWindow, so the deque never empties here.
  while (service.recent.size() > kWindowCalls || now - service.recent.front().first > kWindow) {
    service.recent.pop_front();
  }
  size_t failures = 0;
  for (const auto& [when, callFailed] : service.recent) failures += callFailed ? 1 : 0;
  // Example: 10 failures among the last 20 calls within 30 s open the service even when they are
  // interleaved with successes. The history is cleared because Record ignores non-trial ends while
  // open.
  if (service.failuresInARow >= kFailuresInARow || failures >= kWindowFailures) {
    service.failuresInARow = 0;
    service.recent.clear();
    Open(service, now);
  }
}

void ServiceBreakers::Ended(std::string_view name, const TransferResult& result,
                            Clock::time_point now) {
  // A result that does not count, ending on an open service, clears trialOut so that the next
  // Allow may try at once.
  if (Counts(result)) return Record(name, IsFailure(result), now);
  std::lock_guard lock(mutex_);
  const auto it = services_.find(name);
  if (it != services_.end() && it->second.open) it->second.trialOut = false;
}

bool ServiceBreakers::IsOpen(std::string_view name, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto it = services_.find(name);
  // After openUntil with no trial out, this reports closed, because the next Allow would let a
  // call through.
  return it != services_.end() && it->second.open &&
         (now < it->second.openUntil || it->second.trialOut);
}

namespace {

// What a call to an open service gets: the failure it would most likely have met, at once.
TransferResult Skipped() {
  TransferResult result;
  result.outcome = TransferOutcome::kFailed;
  return result;
}

}  // namespace

TransferResult BreakingTransport::Perform(const HttpTransfer& transfer,
                                          const CallContext& context) {
  // The clock is read again after the transfer so that the window and openUntil are measured from
  // its end.
  if (!breakers_.Allow(context.service, ServiceBreakers::Clock::now())) return Skipped();
  TransferResult result = inner_.Perform(transfer, context);
  breakers_.Ended(context.service, result, ServiceBreakers::Clock::now());
  return result;
}

BreakingTransport::Allowed BreakingTransport::Admit(const std::vector<HttpTransfer>& transfers,
                                                    const std::vector<CallContext>& contexts) {
  Allowed allowed;
  const auto now = ServiceBreakers::Clock::now();
  // Every transfer is checked against one `now`. When several ask the same open service past
  // openUntil, only the first becomes its trial. `where` maps each admitted index back to its
  // original position.
  for (size_t i = 0; i < transfers.size(); ++i) {
    if (!breakers_.Allow(contexts[i].service, now)) continue;
    allowed.transfers.push_back(transfers[i]);
    allowed.contexts.push_back(contexts[i]);
    allowed.where.push_back(i);
  }
  return allowed;
}

std::vector<TransferResult> BreakingTransport::Merge(size_t count, const Allowed& allowed,
                                                     std::vector<TransferResult> made) {
  std::vector<TransferResult> results(count, Skipped());
  const auto ended = ServiceBreakers::Clock::now();
  // Example: 3 transfers with indexes {0,2} admitted put made[1] into results[2], and results[1]
  // stays Skipped. Bounding by both sizes leaves any missing result as Skipped.
  for (size_t k = 0; k < made.size() && k < allowed.where.size(); ++k) {
    breakers_.Ended(allowed.contexts[k].service, made[k], ended);
    results[allowed.where[k]] = std::move(made[k]);
  }
  return results;
}

std::vector<TransferResult> BreakingTransport::PerformAll(
    const std::vector<HttpTransfer>& transfers, const std::vector<CallContext>& contexts) {
  const Allowed allowed = Admit(transfers, contexts);
  // When nothing is admitted, the inner transport is not called at all.
  if (allowed.transfers.empty()) return std::vector<TransferResult>(transfers.size(), Skipped());
  return Merge(transfers.size(), allowed, inner_.PerformAll(allowed.transfers, allowed.contexts));
}

asio::awaitable<TransferResult> BreakingTransport::Transfer(const HttpTransfer& transfer,
                                                            const CallContext& context) {
  if (!breakers_.Allow(context.service, ServiceBreakers::Clock::now())) co_return Skipped();
  TransferResult result = co_await inner_.Transfer(transfer, context);
  breakers_.Ended(context.service, result, ServiceBreakers::Clock::now());
  co_return result;
}

asio::awaitable<std::vector<TransferResult>> BreakingTransport::TransferAll(
    const std::vector<HttpTransfer>& transfers, const std::vector<CallContext>& contexts) {
  const Allowed allowed = Admit(transfers, contexts);
  if (allowed.transfers.empty()) co_return std::vector<TransferResult>(transfers.size(), Skipped());
  co_return Merge(transfers.size(), allowed,
                  co_await inner_.TransferAll(allowed.transfers, allowed.contexts));
}

}  // namespace qf
