#include "redis/redis_outage_log.h"

namespace qf {

void RedisOutageLog::Failed(std::string_view why) {
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    if (down_ && now - lastSaid_ < kEvery) return;
    down_ = true;
    lastSaid_ = now;
  }
  if (report_) report_(false, why);
}

void RedisOutageLog::Succeeded() {
  {
    std::lock_guard lock(mutex_);
    if (!down_) return;
    down_ = false;
  }
  if (report_) report_(true, "");
}

}  // namespace qf
