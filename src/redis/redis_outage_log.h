// Tells the operator when Redis cannot be reached: at the first failure, then at most once a
// minute while it lasts, and once when it is back. One per Redis, shared by every connection to
// it. Any thread.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace qf {

class RedisOutageLog {
 public:
  using Clock = std::chrono::steady_clock;
  using Writer = std::function<void(const std::string& line)>;
  static constexpr std::chrono::minutes kEvery{1};

  // `where` names the Redis in every line; `write` gets each line (standard error by default).
  explicit RedisOutageLog(std::string where, Writer write = {});

  void Failed(std::string_view why);
  void Succeeded();

 private:
  const std::string where_;
  const Writer write_;
  std::mutex mutex_;
  // State below is guarded by mutex_.
  bool down_ = false;
  Clock::time_point lastSaid_;
};

}  // namespace qf
