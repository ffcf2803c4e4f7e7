// Where Redis is, as the settings file says it:
//   redis://[[USER][:PASSWORD]@]HOST:PORT[/DB]
//   unix:PATH
//   redis-sentinel://[[USER][:PASSWORD]@]HOST:PORT[,HOST:PORT...]/MASTER[/DB]
// USER and PASSWORD are percent-encoded. With sentinels, the primary named MASTER is asked of
// them; the user and password are Redis's own, not the sentinels'.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct HostPort {
  std::string host;  // a name, or a numeric address (IPv6 without brackets)
  int port = 0;      // 1-65535
  bool operator==(const HostPort&) const = default;
  // "host:port", an IPv6 address in brackets.
  std::string Describe() const;
};

struct RedisAddress {
  std::string host;      // empty for a Unix socket or sentinels
  int port = 0;          // 1-65535 for TCP
  std::string unixPath;  // empty for TCP
  int database = 0;      // SELECTed after connecting when not 0
  std::string user;      // AUTH USER PASSWORD when set, else AUTH PASSWORD
  // Never shown: Describe leaves it out, and the program hands it to RedisAuth alone.
  std::string password;
  std::vector<HostPort> sentinels;  // set for redis-sentinel://
  std::string master;               // the primary's name the sentinels know

  bool bySentinels() const { return !sentinels.empty(); }
  // How it is shown in log lines and pages: the user, never the password.
  std::string Describe() const;
};

// The address, or nullopt when `text` is none of the forms (no host, a port that is not 1-65535, a
// database that is not a number, an empty path or master name, a broken percent escape). An IPv6
// host goes in brackets: "redis://[::1]:6379".
std::optional<RedisAddress> ParseRedisAddress(std::string_view text);

}  // namespace qf
