// Decides when the operator hears that Redis cannot be reached: at the first failure, then at
// most once a minute while it lasts, and once when it is back. What is said goes to `report`
// (the program's observers: the log line is the access log's). One per Redis, shared by every
// connection to it. Any thread; `report` is called without a lock held.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

namespace qf {

class RedisOutageLog {
 public:
  using Clock = std::chrono::steady_clock;
  // Unreachable (`reachable` false) and why, or reachable again (`why` empty).
  using Report = std::function<void(bool reachable, std::string_view why)>;
  static constexpr std::chrono::minutes kEvery{1};

  explicit RedisOutageLog(Report report) : report_(std::move(report)) {}

  void Failed(std::string_view why);
  void Succeeded();

 private:
  const Report report_;
  std::mutex mutex_;
  // State below is guarded by mutex_.
  bool down_ = false;
  Clock::time_point lastSaid_;
};

}  // namespace qf
