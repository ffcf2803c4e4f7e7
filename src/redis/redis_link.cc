#include "redis/redis_link.h"

#include <arpa/inet.h>
#include <hiredis/hiredis.h>
#include <sys/time.h>

namespace qf {
namespace {

timeval TimeoutValue() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kRedisTimeout).count();
  return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

struct ReplyDeleter {
  void operator()(redisReply* reply) const { freeReplyObject(reply); }
};
using OwnedReply = std::unique_ptr<redisReply, ReplyDeleter>;

}  // namespace

RedisConnection::~RedisConnection() { Close(); }

void RedisConnection::Close() {
  if (context_ != nullptr) redisFree(context_);
  context_ = nullptr;
}

bool RedisConnection::Fail(std::string why) {
  error_ = std::move(why);
  Close();
  return false;
}

bool RedisConnection::Open(const RedisAddress& address) {
  Close();
  const timeval timeout = TimeoutValue();
  context_ = address.unixPath.empty()
                 ? redisConnectWithTimeout(address.host.c_str(), address.port, timeout)
                 : redisConnectUnixWithTimeout(address.unixPath.c_str(), timeout);
  if (context_ == nullptr) return Fail("out of memory");
  if (context_->err != 0) return Fail(context_->errstr);
  if (redisSetTimeout(context_, timeout) != REDIS_OK) return Fail("cannot set the time-out");
  if (address.database != 0) {
    const std::string database = std::to_string(address.database);
    if (!Command({"SELECT", database})) return Fail(error_);
  }
  return true;
}

std::optional<RedisValue> RedisConnection::Command(const std::vector<std::string_view>& argv) {
  if (!Send(argv)) return std::nullopt;
  void* raw = nullptr;
  if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) {
    Fail(context_->errstr[0] != '\0' ? context_->errstr : "no reply");
    return std::nullopt;
  }
  const OwnedReply reply(static_cast<redisReply*>(raw));
  if (reply->type == REDIS_REPLY_ERROR) {
    error_.assign(reply->str, reply->len);
    return std::nullopt;
  }
  return ValueOf(*reply);
}

bool RedisConnection::Send(const std::vector<std::string_view>& argv) {
  if (context_ == nullptr) return false;
  std::vector<const char*> parts;
  std::vector<size_t> lengths;
  for (const std::string_view part : argv) {
    parts.push_back(part.data());
    lengths.push_back(part.size());
  }
  if (redisAppendCommandArgv(context_, static_cast<int>(parts.size()), parts.data(),
                             lengths.data()) != REDIS_OK) {
    return Fail(context_->errstr);
  }
  int done = 0;
  while (done == 0) {
    if (redisBufferWrite(context_, &done) != REDIS_OK) return Fail(context_->errstr);
  }
  return true;
}

std::optional<std::vector<RedisValue>> RedisConnection::ReadArrived() {
  if (context_ == nullptr) return std::nullopt;
  if (redisBufferRead(context_) != REDIS_OK) {
    Fail(context_->errstr);
    return std::nullopt;
  }
  std::vector<RedisValue> replies;
  for (;;) {
    void* raw = nullptr;
    if (redisGetReplyFromReader(context_, &raw) != REDIS_OK) {
      Fail(context_->errstr);
      return std::nullopt;
    }
    if (raw == nullptr) return replies;
    const OwnedReply reply(static_cast<redisReply*>(raw));
    replies.push_back(ValueOf(*reply));
  }
}

int RedisConnection::descriptor() const { return context_ != nullptr ? context_->fd : -1; }

RedisLink::RedisLink(RedisAddress address, RedisOutageLog& log, HostLookup::Resolver resolve)
    : address_(std::move(address)), log_(log), lookup_(address_.host, std::move(resolve)) {}

bool RedisLink::Open(std::string& why) {
  RedisAddress numeric = address_;
  in6_addr bytes;
  const bool named = address_.unixPath.empty() &&
                     inet_pton(AF_INET, address_.host.c_str(), &bytes) != 1 &&
                     inet_pton(AF_INET6, address_.host.c_str(), &bytes) != 1;
  if (named) {
    numeric.host = lookup_.AddressBy(Clock::now() + kRedisTimeout, why);
    if (numeric.host.empty()) return false;
  }
  if (connection_.Open(numeric)) return true;
  why = connection_.error();
  return false;
}

std::optional<RedisValue> RedisLink::Command(const std::vector<std::string_view>& argv) {
  std::unique_lock lock(mutex_);
  turnEnded_.wait(lock, [this] { return !lent_; });  // each turn is bounded by the time-out
  if (!connection_.open()) {
    // An outage costs one time-out per kRetryEvery at most, not one per call.
    const Clock::time_point now = Clock::now();
    if (now < nextTry_) return std::nullopt;
    nextTry_ = now + kRetryEvery;
  }
  lent_ = true;
  lock.unlock();
  std::optional<RedisValue> reply;
  std::string why;
  RedisOutageLog::Trouble trouble = RedisOutageLog::Trouble::kUnreachable;
  if (connection_.open() || Open(why)) {
    reply = connection_.Command(argv);
    // An error reply (out of memory, still loading its data) leaves the connection open but
    // counts as an outage all the same: the caller goes on without Redis.
    if (!reply) why = connection_.error();
    if (!reply && connection_.open()) trouble = RedisOutageLog::TroubleOf(why);
  }
  lock.lock();
  lent_ = false;
  lock.unlock();
  turnEnded_.notify_one();
  if (reply) {
    log_.Succeeded(!argv.empty() && RedisOutageLog::Writes(argv.front()));
  } else {
    log_.Failed(trouble, why);
  }
  return reply;
}

void RedisLink::TryAgainNow() {
  std::lock_guard lock(mutex_);
  nextTry_ = Clock::time_point();
}

std::optional<RedisValue> RedisLink::Eval(std::string_view script,
                                          std::initializer_list<std::string_view> keys,
                                          std::initializer_list<std::string_view> args) {
  const std::vector<std::string> argv = EvalCommand(script, keys, args);
  return Command({argv.begin(), argv.end()});
}

}  // namespace qf
