/*
 * Records endpoint events into bounded in-memory lists and hands out copies of them. Each handler
 * reads the clock before taking mutex_, appends its entry, and drops the oldest entry once a list
 * passes its bound. Take copies everything under the same lock and works out each service's
 * median.
 */
#include "app/status_board.h"

#include <algorithm>

namespace qf {

void StatusBoard::OnAnswered(const AnsweredRequest& request) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  recent_.push_back({now, request.kind, request.outcome, request.milliseconds});
  if (recent_.size() > kRecent) recent_.pop_front();
}

void StatusBoard::OnOutsideRequest(const OutsideRequest& request) {
  // A call given up by its own budget says nothing of the service; one the program made of no
  // service in the settings is not listed.
  if (request.outcome == OutsideOutcome::kCancelled || request.service == "other") return;
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  ServiceCalls& calls = services_[std::string(request.service)];
  // Seconds become milliseconds: 0.25 s is kept as 250.
  calls.milliseconds.push_back(request.seconds * 1000);
  if (calls.milliseconds.size() > kServiceCalls) calls.milliseconds.pop_front();
  // Any outcome other than ok marks a failure; cancelled calls have already returned above.
  if (request.outcome != OutsideOutcome::kOk) calls.lastFailure = now;
}

void StatusBoard::OnTitleSearched(const Text& title, bool found) {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  titles_.Add(title, found, now);
}

StatusBoard::Snapshot StatusBoard::Take() const {
  const Clock::time_point now = now_();
  Snapshot snapshot;
  std::lock_guard lock(mutex_);
  snapshot.recent.assign(recent_.rbegin(), recent_.rend());
  for (const auto& [key, calls] : services_) {
    Service& service = snapshot.services[key];
    service.lastFailure = calls.lastFailure;
    if (!calls.milliseconds.empty()) {
      std::vector<double> sorted(calls.milliseconds.begin(), calls.milliseconds.end());
      // For an even count the upper middle is taken: of 10, 20, 30 and 40 the median is 30. The
      // values are copied first because nth_element reorders them.
      const auto middle = sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2);
      std::nth_element(sorted.begin(), middle, sorted.end());
      service.medianMilliseconds = *middle;
    }
  }
  snapshot.titles = titles_.Top(kTopTitles, now);
  return snapshot;
}

}  // namespace qf
