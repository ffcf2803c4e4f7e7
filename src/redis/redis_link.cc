/*
 * Blocking access to Redis on hiredis's synchronous API. RedisConnection owns one redisContext:
 * Open connects, applies the time-out to every later read and write, authenticates and SELECTs.
 * Command is Send followed by one blocking read, while ReadArrived collects whatever complete
 * replies have arrived. RedisLink::Command takes the shared connection under mutex_, releases the
 * lock for the network, closes the connection when the locator's generation moved or the server is
 * no longer the primary, hands the turn back, and only then reports to the outage log.
 */
#include "redis/redis_link.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

namespace qf {
namespace {

// Splits kRedisTimeout into the seconds and microseconds hiredis wants; a time-out of 1.5 s would
// give {1, 500000}.
timeval TimeoutValue() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(kRedisTimeout).count();
  return {static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
}

// Frees a hiredis reply when its OwnedReply goes out of scope, early returns included.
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

bool RedisConnection::Open(const RedisPlace& place, const RedisAuth* auth, int database) {
  // Closing first frees any earlier context, and the reset makes refusedPassword() describe this
  // Open only.
  Close();
  refusedPassword_ = false;
  const timeval timeout = TimeoutValue();
  context_ = place.unixPath.empty()
                 ? redisConnectWithTimeout(place.host.c_str(), place.port, timeout)
                 : redisConnectUnixWithTimeout(place.unixPath.c_str(), timeout);
  if (context_ == nullptr) return Fail("out of memory");
  // A failed connect still returns a context with err set; Fail frees it.
  if (context_->err != 0) return Fail(context_->errstr);
  // Bounds each later blocking read and write, so a Command on a silent server fails after the
  // time-out.
  if (redisSetTimeout(context_, timeout) != REDIS_OK) return Fail("cannot set the time-out");
  const std::vector<std::string> authenticate =
      auth != nullptr ? auth->Command() : std::vector<std::string>();
  // Command keeps the connection open on an error reply and closes it on a network failure, so
  // open() here tells a refused AUTH from a lost connection.
  if (!authenticate.empty() && !Command({authenticate.begin(), authenticate.end()})) {
    // Redis's own words are left out: some versions repeat what they were sent.
    refusedPassword_ = open();
    return Fail(open() ? "wrong user or password" : error_);
  }
  // Database 0 is the one a new connection already uses, so no SELECT is sent.
  if (database != 0) {
    const std::string number = std::to_string(database);
    if (!Command({"SELECT", number})) return Fail(error_);
  }
  return true;
}

bool RedisConnection::Open(const RedisAddress& address) {
  const RedisAuth auth(address.user, address.password);
  return Open({address.host, address.port, address.unixPath}, &auth, address.database);
}

std::optional<RedisValue> RedisConnection::Command(const std::vector<std::string_view>& argv) {
  if (!Send(argv)) return std::nullopt;
  void* raw = nullptr;
  // errstr can be empty when no reply came, hence "no reply".
  if (redisGetReply(context_, &raw) != REDIS_OK || raw == nullptr) {
    Fail(context_->errstr[0] != '\0' ? context_->errstr : "no reply");
    return std::nullopt;
  }
  const OwnedReply reply(static_cast<redisReply*>(raw));
  // The connection stays open; the error text is left in error_ for TroubleOf and
  // SaysNotThePrimary.
  if (reply->type == REDIS_REPLY_ERROR) {
    error_.assign(reply->str, reply->len);
    return std::nullopt;
  }
  return ValueOf(*reply);
}

bool RedisConnection::Send(const std::vector<std::string_view>& argv) {
  if (context_ == nullptr) return false;
  // The lengths go with the pointers, so arguments may hold zero bytes; the pointers are only used
  // before Send returns.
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
  // A single redisBufferWrite may write only part of the buffer; the loop runs until done is set.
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
    // No complete reply left; a partial one stays in the reader for the next call.
    if (raw == nullptr) return replies;
    const OwnedReply reply(static_cast<redisReply*>(raw));
    replies.push_back(ValueOf(*reply));
  }
}

int RedisConnection::descriptor() const { return context_ != nullptr ? context_->fd : -1; }

// target_ is declared before lookup_, so this reads the moved-into target, not the moved-from
// argument.
RedisLink::RedisLink(RedisTarget target, RedisOutageLog& log)
    : target_(std::move(target)), log_(log), lookup_(target_.locator) {}

bool RedisLink::Open(std::string& why) {
  // Recorded before the lookup: a move while it runs makes the next call close this connection and
  // look again.
  connectedIn_ = target_.locator->generation();
  const std::optional<RedisPlace> place = lookup_.PlaceBy(Clock::now() + kRedisTimeout, why);
  if (!place) return false;
  if (connection_.Open(*place, target_.auth.get(), target_.database)) return true;
  why = connection_.error();
  return false;
}

std::optional<RedisValue> RedisLink::Command(const std::vector<std::string_view>& argv) {
  std::unique_lock lock(mutex_);
  turnEnded_.wait(lock, [this] { return !lent_; });  // each turn is bounded by the time-out
  if (!connection_.open()) {
    // An outage costs one time-out per kRetryEvery at most, not one per call; a primary that
    // moved since the last try is looked for at once.
    const Clock::time_point now = Clock::now();
    // With kRetryEvery at 5 s and a try at t=0, calls at t=1..4 fail without the network or the
    // outage log, and the one at t=5 tries. nextTry_ is set before trying, whatever the outcome.
    if (now < nextTry_ && connectedIn_ == target_.locator->generation()) return std::nullopt;
    nextTry_ = now + kRetryEvery;
  }
  // While lent_ is set, others wait on turnEnded_, not on the mutex held across the network.
  lent_ = true;
  lock.unlock();
  std::optional<RedisValue> reply;
  std::string why;
  RedisOutageLog::Trouble trouble = RedisOutageLog::Trouble::kUnreachable;
  // The sentinels said the primary moved since this connection was made.
  if (connection_.open() && connectedIn_ != target_.locator->generation()) connection_.Close();
  if (connection_.open() || Open(why)) {
    reply = connection_.Command(argv);
    // An error reply (out of memory, still loading its data) leaves the connection open but
    // counts as an outage all the same: the caller goes on without Redis.
    if (!reply) why = connection_.error();
    // When the connection closed, the trouble stays kUnreachable; otherwise the error reply's text
    // decides it.
    if (!reply && connection_.open()) trouble = RedisOutageLog::TroubleOf(why);
    // A demoted primary: the next call finds the new one (behind the same name, or from the
    // sentinels).
    if (!reply && connection_.open() && RedisOutageLog::SaysNotThePrimary(why)) {
      connection_.Close();
    }
  } else if (connection_.refusedPassword()) {
    trouble = RedisOutageLog::Trouble::kRefusedPassword;
  }
  // The turn is handed back before the outage log is told, so its report never delays the next
  // caller.
  lock.lock();
  lent_ = false;
  lock.unlock();
  turnEnded_.notify_one();
  if (reply) {
    // Only the command's first word decides, so a read does not end an outage of writes.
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
  // argv owns the strings; the views Command gets stay valid until it returns.
  const std::vector<std::string> argv = EvalCommand(script, keys, args);
  return Command({argv.begin(), argv.end()});
}

}  // namespace qf
