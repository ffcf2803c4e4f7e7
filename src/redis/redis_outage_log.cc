#include "redis/redis_outage_log.h"

#include <cstdio>

namespace qf {

RedisOutageLog::RedisOutageLog(std::string where, Writer write)
    : where_(std::move(where)), write_(write ? std::move(write) : [](const std::string& line) {
        std::fputs(line.c_str(), stderr);
      }) {}

void RedisOutageLog::Failed(std::string_view why) {
  const Clock::time_point now = Clock::now();
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (down_ && now - lastSaid_ < kEvery) return;
    down_ = true;
    lastSaid_ = now;
    line = "quillfern: redis at " + where_ + " unreachable (" + std::string(why) +
           "): repeated deliveries and the access token are kept in this process until it is "
           "back\n";
  }
  write_(line);
}

void RedisOutageLog::Succeeded() {
  {
    std::lock_guard lock(mutex_);
    if (!down_) return;
    down_ = false;
  }
  write_("quillfern: redis at " + where_ + " reachable again\n");
}

}  // namespace qf
