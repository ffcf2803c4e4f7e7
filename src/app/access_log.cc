/*
 * Writes one line per answered request, stamped with the current UTC time to the second, and one
 * line per change in Redis health, both to the stream given at construction. Each line is built in
 * full first and then handed to the stream in a single stdio call.
 */
#include "app/access_log.h"

#include <ctime>
#include <string>

namespace qf {

void AccessLog::OnAnswered(const AnsweredRequest& request) {
  // 32 bytes hold the 20-character UTC stamp and its terminator with room to spare.
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's own tm, so threads logging at once never share gmtime's static
  // buffer.
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string_view kind = NameOf(request.kind);
  const std::string_view outcome = NameOf(request.outcome);
  // One call: the stream's own lock keeps the line whole among the threads' lines.
  std::fprintf(out_, "%s %s %.*s %.*s %zuB %.1fms%s%s\n", stamp, request.clientAddress.c_str(),
               static_cast<int>(kind.size()), kind.data(), static_cast<int>(outcome.size()),
               outcome.data(), request.replyBytes, request.milliseconds,
               request.unlistedAddress ? " unlisted address" : "",
               request.previousToken ? " previous Token" : "");
}

void AccessLog::OnRedisHealth(std::string_view where, RedisOutageLog::Said said,
                              std::string_view why) {
  const std::string redis = "quillfern: redis at " + std::string(where);
  std::string line;
  // A value the switch does not name leaves the line empty, and fputs then writes nothing.
  switch (said) {
    case RedisOutageLog::Said::kUnreachable:
      line = redis + " unreachable (" + std::string(why) +
             "): what the instances share is kept in this process until it is back\n";
      break;
    case RedisOutageLog::Said::kRefusingWrites:
      line = redis + " refusing writes (" + std::string(why) +
             "): what the instances share is kept in this process until it stores again\n";
      break;
    case RedisOutageLog::Said::kRefusedPassword:
      line = redis + " refused the password (" + std::string(why) +
             "): what the instances share is kept in this process until it is accepted\n";
      break;
    case RedisOutageLog::Said::kReachableAgain:
      line = redis + " reachable again\n";
      break;
    case RedisOutageLog::Said::kAcceptingWritesAgain:
      line = redis + " accepting writes again\n";
      break;
  }
  // The line is built whole first so that a single fputs writes it.
  std::fputs(line.c_str(), out_);
}

}  // namespace qf
