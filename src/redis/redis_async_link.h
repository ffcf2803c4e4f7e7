// One connection to Redis driven by hiredis's asynchronous API on an io_context: for the
// endpoint's I/O thread, which must never wait on Redis.
//
// Nothing here blocks the loop. Where Redis is (a host name to look up, or the primary the
// sentinels name: redis/redis_target.h) is found on a thread of its own (the system's lookup
// blocks, for seconds when a DNS server does not answer); at most one lookup runs at a time, and
// while it runs commands fail at once. Connecting never waits. Every connection authenticates
// before its first command (a refused password goes to the outage log as such and the connection
// is dropped), then a link for commands SELECTs its database. Every command is
// answered within kRedisTimeout or fails: when the oldest command outlives it (connecting and
// looking up the name included), the connection is dropped and every command on it fails. After
// a failure, commands fail at once for kRedisRetryEvery without touching the network; the next
// one then connects again. Failures and the recovery go to the outage log.
//
// A link is either for commands, or, after Subscribe, for channels: it then connects at once,
// subscribes to every channel it was given in one command, hands each channel's messages to that
// channel's onMessage and calls its onSubscribed each time the subscription stands (again),
// trying again every kRedisRetryEvery after a failure. One such link serves every part of the
// endpoint that listens, each on a channel of its own.
//
// A reply saying the server is no longer the primary (READONLY, MASTERDOWN) drops the connection,
// and the next one looks for the primary again: behind the same name, or from the sentinels. When
// the sentinels say the primary moved (the locator's generation rose, or Reconnect), the link
// leaves its connection quietly and connects afresh at once.
//
// A script (redis/redis_script.h) runs by its digest; when Redis does not know it, the link sends
// it whole once and answers with that reply.
//
// Threads: construct on any thread; every other call, and every callback, on the thread that runs
// the io_context. Callbacks are always posted, never called before the call that gave them
// returns, and each command's exactly once while the link lives. Destroy the link on that thread
// or once the io_context no longer runs: the callbacks of commands in flight are then dropped,
// and a lookup still running is left to finish on its own thread with its result dropped.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "loop/one_shot_timer.h"
#include "redis/redis_address.h"
#include "redis/redis_outage_log.h"
#include "redis/redis_script.h"
#include "redis/redis_target.h"
#include "redis/redis_value.h"

struct redisAsyncContext;
struct redisReply;

namespace qf {

class RedisAsyncLink {
 public:
  using Clock = std::chrono::steady_clock;
  // The reply; nullopt when Redis could not be reached, did not answer in time, or answered
  // with an error.
  using Reply = std::function<void(std::optional<RedisValue>)>;
  using Resolver = HostResolver;

  // `log` must outlive the link.
  RedisAsyncLink(asio::io_context& io, RedisTarget target, RedisOutageLog& log);
  // A plain address; `resolve` turns its host name into an address.
  RedisAsyncLink(asio::io_context& io, const RedisAddress& address, RedisOutageLog& log,
                 Resolver resolve = {})
      : RedisAsyncLink(io, PlainTarget(address, std::move(resolve)), log) {}
  ~RedisAsyncLink();
  RedisAsyncLink(const RedisAsyncLink&) = delete;
  RedisAsyncLink& operator=(const RedisAsyncLink&) = delete;

  void Command(std::vector<std::string> argv, Reply done);
  // `script` (a constant: it must outlive the link) with its keys and arguments.
  void Run(const RedisScript& script, const std::vector<std::string>& keys,
           const std::vector<std::string>& args, Reply done);

  // Makes this a link for channels (before any Command): adds `channel`, whose messages go to
  // onMessage. Unsubscribe drops a channel's callbacks (its owner is going).
  void Subscribe(std::string channel, std::function<void(std::string_view message)> onMessage,
                 std::function<void()> onSubscribed);
  void Unsubscribe(const std::string& channel);
  // Whether messages published now on every channel reach their onMessage.
  bool subscribed() const;

  // Where the link looks for Redis.
  const std::shared_ptr<RedisLocator>& locator() const { return target_.locator; }

  // Redis is known to be back: the next command connects at once.
  void TryAgainNow() { nextTry_ = Clock::time_point(); }
  // The primary moved: the connection is left without a word (commands on it fail), and the link
  // connects afresh: a link for channels at once, one for commands with its next command.
  void Reconnect();

 private:
  struct Pending {
    std::vector<std::string> argv;  // kept only while a script may have to be sent whole
    Reply done;
    Clock::time_point deadline;
    const RedisScript* script = nullptr;
    bool writes = false;         // a success ends a refusal of writes
    bool authenticates = false;  // the AUTH a new connection starts with
  };
  struct Listener {
    std::function<void(std::string_view)> onMessage;
    std::function<void()> onSubscribed;
  };
  struct Attachment;
  enum class State { kClosed, kResolving, kOpen };

  static void OnReplyCallback(redisAsyncContext* context, void* reply, void* pending);
  static void OnMessageCallback(redisAsyncContext* context, void* reply, void* unused);
  static void OnConnectCallback(const redisAsyncContext* context, int status);
  static void OnDisconnectCallback(const redisAsyncContext* context, int status);

  void Enqueue(std::unique_ptr<Pending> pending);
  void Open();
  void Resolve();
  void Connect(const RedisPlace& place);
  // AUTH, when there is a password, ahead of everything else on a new connection.
  void Authenticate();
  void Issue(std::unique_ptr<Pending> pending);
  // SUBSCRIBE to `channels` once the connection stands.
  void IssueSubscribe(const std::vector<std::string>& channels);
  void OnReply(Pending* pending, redisReply* reply);
  void OnMessage(redisReply* reply);
  void OnClosedByRedis(std::string why);
  // Closes the connection, fails every command and says why in the outage log.
  void Drop(const std::string& why,
            RedisOutageLog::Trouble trouble = RedisOutageLog::Trouble::kUnreachable);
  // Closes the connection and fails every command; the next try no earlier than `nextTry`.
  void Close(Clock::time_point nextTry);
  void FailLater(Reply done);
  void Finish(std::unique_ptr<Pending> pending, std::optional<RedisValue> value);
  void WatchDeadlines();
  void ResubscribeLater(Clock::time_point when);
  // Runs `work` on the loop later, unless the link is gone by then.
  void Later(std::function<void()> work);

  asio::io_context& io_;
  const RedisTarget target_;
  RedisOutageLog& log_;
  // Lives as long as the link: what is posted or waited for checks it before touching the link.
  const std::shared_ptr<char> alive_ = std::make_shared<char>();

  State state_ = State::kClosed;
  redisAsyncContext* context_ = nullptr;
  std::shared_ptr<Attachment> attachment_;
  std::deque<std::unique_ptr<Pending>> queued_;    // waiting for the name to be looked up
  std::deque<std::unique_ptr<Pending>> inFlight_;  // given to hiredis, answered in this order
  // The scripts sent whole on this connection: the others go whole the first time.
  std::unordered_set<const RedisScript*> sentWhole_;
  Clock::time_point nextTry_{};
  std::uint64_t generation_ = 0;  // the locator's, when the connection (or last try) was made
  OneShotTimer watchdog_;
  // The lookup running on its own thread, if any; shared with it.
  struct Lookup;
  std::shared_ptr<Lookup> lookup_;
  std::optional<RedisPlace> lookedUp_;  // a finished lookup's place, for the next connection

  // The subscription, once Subscribe was called: the channels, and those Redis confirmed on this
  // connection.
  std::map<std::string, Listener, std::less<>> channels_;
  std::set<std::string, std::less<>> confirmed_;
  std::optional<Clock::time_point> subscribeDeadline_;
  asio::steady_timer retryTimer_;
};

}  // namespace qf
