// What the operator's page shows of what happened lately, gathered as an observer of the
// endpoint (callback/endpoint_observer.h): the last kRecent requests (time, kind, outcome,
// milliseconds: never a follower's id or text), for each outside service the time of its last
// failure and its last kServiceCalls calls' times, and how often each movie title was asked
// (app/title_tally.h). Everything is in this process's memory, bounded.
//
// Threads: events come from the I/O thread and the workers, Take from the admin server's thread
// or the window's; one lock, held only to copy.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/program_observer.h"
#include "app/title_tally.h"

namespace qf {

class StatusBoard : public ProgramObserver {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr size_t kRecent = 50;
  static constexpr size_t kServiceCalls = 20;
  static constexpr size_t kTopTitles = 20;

  // `now` gives the time (tests move it).
  explicit StatusBoard(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  void OnAnswered(const AnsweredRequest& request) override;
  void OnOutsideRequest(const OutsideRequest& request) override;
  void OnTitleSearched(const Text& title, bool found) override;

  struct Request {
    Clock::time_point time;
    Kind kind = Kind::kRequest;
    Outcome outcome = Outcome::kNoReply;
    double milliseconds = 0;
  };
  struct Service {
    std::optional<Clock::time_point> lastFailure;
    std::optional<double> medianMilliseconds;  // of its last kServiceCalls calls
  };
  struct Snapshot {
    std::vector<Request> recent;              // newest first
    std::map<std::string, Service> services;  // by key, those called since the start
    std::vector<TitleTally::Count> titles;    // most asked first, kTopTitles at most
  };
  Snapshot Take() const;

 private:
  struct ServiceCalls {
    std::deque<double> milliseconds;  // the last kServiceCalls, oldest first
    std::optional<Clock::time_point> lastFailure;
  };

  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  std::deque<Request> recent_;                    // guarded by mutex_; newest last
  std::map<std::string, ServiceCalls> services_;  // guarded by mutex_
  TitleTally titles_;                             // guarded by mutex_
};

}  // namespace qf
