// Where Redis is, as the settings file says it: "redis://HOST:PORT[/DB]" or "unix:PATH".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct RedisAddress {
  std::string host;      // empty for a Unix socket
  int port = 0;          // 1-65535 for TCP
  std::string unixPath;  // empty for TCP
  int database = 0;      // SELECTed after connecting when not 0

  // How it is shown in log lines.
  std::string Describe() const;
};

// The address, or nullopt when `text` is neither form (no host, a port that is not 1-65535, a
// database that is not a number, an empty path). An IPv6 host goes in brackets:
// "redis://[::1]:6379".
std::optional<RedisAddress> ParseRedisAddress(std::string_view text);

}  // namespace qf
