// The access log on standard error, as an observer of the endpoint: one line per request (time,
// client, kind, outcome, reply bytes, milliseconds; never the follower's text), and a line when
// Redis cannot be reached or is back. Any thread; each line is one call of the stream,
// whose own lock keeps it whole.
#pragma once

#include <cstdio>

#include "app/program_observer.h"

namespace qf {

class AccessLog : public ProgramObserver {
 public:
  explicit AccessLog(std::FILE* out = stderr) : out_(out) {}

  void OnAnswered(const AnsweredRequest& request) override;
  void OnRedisHealth(std::string_view where, RedisOutageLog::Said said,
                     std::string_view why) override;

 private:
  std::FILE* const out_;
};

}  // namespace qf
