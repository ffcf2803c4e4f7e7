// Blocking connections to Redis through hiredis, every call bounded by a short time-out: for
// threads that may wait, and only there. The program's one RedisLink serves the access token
// (fetched on a worker, which must wait for it), and what the operator's thread and the periodic
// tasks read and write: the callback list, late replies refused for the account, the operator's
// changes. The endpoint's I/O thread uses its loop's links (redis/redis_loop_links.h) instead.
//
// RedisConnection is one connection, for one thread at a time. RedisLink is the connection the
// process's threads share for commands: it connects when first used, lends the connection to one
// call at a time (the others wait their turn, with no lock held across the network), and while
// Redis is unreachable fails at once without touching the network, trying again at most every
// kRetryEvery; failures and the recovery go to the outage log. Where Redis is (a host name, or the
// primary the sentinels name) is found on a thread of its own (redis/place_lookup.h): a DNS
// server or a sentinel that does not answer costs a call kRedisTimeout, never the tens of seconds
// the system's lookup would wait, so that a thread waiting its turn (and the program's stop, which
// joins it) is not held up. Every connection authenticates before its first command, then SELECTs
// its database. A reply saying the server is no longer the primary (READONLY, MASTERDOWN), or the
// sentinels saying the primary moved, closes the connection: the next call looks for the primary
// again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "redis/place_lookup.h"
#include "redis/redis_address.h"
#include "redis/redis_outage_log.h"
#include "redis/redis_value.h"

struct redisContext;

namespace qf {

class RedisConnection {
 public:
  RedisConnection() = default;
  ~RedisConnection();
  RedisConnection(const RedisConnection&) = delete;
  RedisConnection& operator=(const RedisConnection&) = delete;

  // Connects, authenticates with `auth` (when it has a password) and SELECTs the database; on
  // failure the reason is in error() (never the password) and the connection stays closed.
  bool Open(const RedisPlace& place, const RedisAuth* auth, int database);
  // The same for a plain address with a numeric host or a Unix socket (its own user and password).
  bool Open(const RedisAddress& address);
  void Close();
  bool open() const { return context_ != nullptr; }
  const std::string& error() const { return error_; }
  // Whether the last Open failed because Redis refused the credentials.
  bool refusedPassword() const { return refusedPassword_; }

  // Sends a command and reads its reply. nullopt when the connection failed (it is then closed)
  // or Redis answered with an error (the connection stays open); error() says which.
  std::optional<RedisValue> Command(const std::vector<std::string_view>& argv);

  // For a subscription: sends a command without reading its reply, and reads whatever replies
  // have arrived without waiting (nullopt on a failure, when the connection is closed).
  bool Send(const std::vector<std::string_view>& argv);
  std::optional<std::vector<RedisValue>> ReadArrived();
  // The socket, to wait on; -1 when closed.
  int descriptor() const;

 private:
  bool Fail(std::string why);

  redisContext* context_ = nullptr;
  std::string error_;
  bool refusedPassword_ = false;
};

class RedisLink {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kRetryEvery = kRedisRetryEvery;

  // `log` must outlive the link.
  RedisLink(RedisTarget target, RedisOutageLog& log);
  // A plain address; `resolve` turns its host name into an address.
  RedisLink(const RedisAddress& address, RedisOutageLog& log, HostResolver resolve = {})
      : RedisLink(PlainTarget(address, std::move(resolve)), log) {}

  // A command's reply; nullopt when Redis is unreachable, answered with an error, or did not
  // answer within kRedisTimeout. Any thread.
  std::optional<RedisValue> Command(const std::vector<std::string_view>& argv);
  // Runs a Lua script (EVAL) with its keys and arguments; as Command.
  std::optional<RedisValue> Eval(std::string_view script,
                                 std::initializer_list<std::string_view> keys,
                                 std::initializer_list<std::string_view> args);

  // Redis is known to be back (a subscription stands again): the next call tries at once.
  void TryAgainNow();

 private:
  // Connects the connection lent to this call; the reason when it cannot.
  bool Open(std::string& why);

  const RedisTarget target_;
  RedisOutageLog& log_;
  std::mutex mutex_;
  std::condition_variable turnEnded_;
  // Guarded by mutex_.
  bool lent_ = false;  // a call holds connection_
  Clock::time_point nextTry_{};
  // Touched only by the call that holds it (lent_).
  RedisConnection connection_;
  std::uint64_t connectedIn_ = 0;  // the locator's generation when connection_ was opened
  PlaceLookup lookup_;             // no call waits on the DNS longer than kRedisTimeout
};

}  // namespace qf
