#include "app/access_log.h"

#include <ctime>
#include <string>

namespace qf {

void AccessLog::OnAnswered(const AnsweredRequest& request) {
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string_view kind = NameOf(request.kind);
  const std::string_view outcome = NameOf(request.outcome);
  std::lock_guard lock(mutex_);
  std::fprintf(out_, "%s %s %.*s %.*s %zuB %.1fms%s\n", stamp, request.clientAddress.c_str(),
               static_cast<int>(kind.size()), kind.data(), static_cast<int>(outcome.size()),
               outcome.data(), request.replyBytes, request.milliseconds,
               request.unlistedAddress ? " unlisted address" : "");
}

void AccessLog::OnRedisReachable(std::string_view where, bool reachable, std::string_view why) {
  const std::string line =
      reachable
          ? "quillfern: redis at " + std::string(where) + " reachable again\n"
          : "quillfern: redis at " + std::string(where) + " unreachable (" + std::string(why) +
                "): repeated deliveries and the access token are kept in this process "
                "until it is back\n";
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), out_);
}

}  // namespace qf
