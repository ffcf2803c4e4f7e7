/*
 * Builds the millisecond Unix stamp as text: seconds and zero-padded milliseconds are printed
 * together, then cut to ten digits or padded to thirteen.
 */
#include "text/unix_timestamp.h"

#include <cstdio>

namespace qf {

Text UnixTimestampAt(std::chrono::system_clock::time_point when, bool tenDigits) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(when.time_since_epoch());
  const long long seconds = sinceEpoch.count() / 1000;
  // For 1700000000.007 seconds: seconds 1700000000, millis 7, printed as "1700000000007".
  const long long millis = sinceEpoch.count() % 1000;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%lld%03lld", seconds, millis);
  Text stamp(buffer);
  if (tenDigits) {
    // resize cuts a longer stamp to ten digits.
    stamp.resize(10, '0');
  } else if (stamp.size() < 13) {
    stamp.resize(13, '0');
  }
  return stamp;
}

long long UnixMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Text UnixTimestamp(bool tenDigits) {
  return UnixTimestampAt(std::chrono::system_clock::now(), tenDigits);
}

}  // namespace qf
