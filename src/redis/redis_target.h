// What a connection needs to reach the Redis the instances share: where it is now (a locator),
// the credentials it presents before its first command, and the database it SELECTs.
//
// A plain address is found by looking its host name up (at once for a numeric address or a Unix
// socket); an address by sentinels asks them (redis/sentinel_locator.h). Finding may block, for as
// long as a DNS server or a sentinel takes: links run it on a thread of their own and never wait
// on it longer than they choose. When the sentinels say the primary moved, the locator's
// generation rises, and a link connected under an older one connects again.
//
// Every part is safe from any thread; the locator and the credentials are shared by every link to
// the Redis and by the lookups still running, so they are held by shared pointers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "redis/redis_address.h"

namespace qf {

// A place to connect to: a numeric address and a port, or a Unix socket.
struct RedisPlace {
  std::string host;
  int port = 0;
  std::string unixPath;
  bool operator==(const RedisPlace&) const = default;
  std::string Describe() const;
};

// The password (and the ACL user) a connection authenticates with. Set again on a reload; a
// connection made afterwards uses the new one.
class RedisAuth {
 public:
  RedisAuth(std::string user, std::string password)
      : user_(std::move(user)), password_(std::move(password)) {}
  void SetPassword(std::string password);
  // "AUTH", the user when there is one, the password; empty when there is no password.
  std::vector<std::string> Command() const;

 private:
  mutable std::mutex mutex_;
  const std::string user_;
  std::string password_;  // guarded by mutex_
};

class RedisLocator {
 public:
  virtual ~RedisLocator() = default;
  // The place when finding it needs no waiting (a numeric address, a Unix socket).
  virtual std::optional<RedisPlace> Known() const { return std::nullopt; }
  // Finds the place; blocks, so only on a thread that may wait. nullopt, and `why`, when it
  // cannot (a name with no address, no sentinel that answers, a primary that is not one).
  virtual std::optional<RedisPlace> Find(std::string& why) = 0;
  // What Find looks for, for a log line: "redis.internal", "the primary mymaster".
  virtual std::string Sought() const = 0;

  // The primary moved: links connected under an older generation connect again.
  void Moved() { generation_.fetch_add(1, std::memory_order_acq_rel); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  std::atomic<std::uint64_t> generation_{0};
};

// Turns a host name into a numeric address, "" when it cannot; may block. Tests give their own.
using HostResolver = std::function<std::string(const std::string& host)>;

// The system's lookup (getaddrinfo): the host's first address, numeric; "" when it has none.
// Blocks.
std::string LookUpHost(const std::string& host);

// The locator of a plain address (host and port, or a Unix socket): the host looked up afresh by
// each Find, since the address behind a name may move.
std::shared_ptr<RedisLocator> PlainLocator(const HostPort& where, std::string unixPath = {},
                                           HostResolver resolve = {});

struct RedisTarget {
  std::shared_ptr<RedisLocator> locator;
  std::shared_ptr<const RedisAuth> auth;  // null: no AUTH
  int database = 0;
};

// The target of a plain address (redis:// or unix:), authenticating with its own user and
// password.
RedisTarget PlainTarget(const RedisAddress& address, HostResolver resolve = {});

}  // namespace qf
