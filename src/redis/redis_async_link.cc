#include "redis/redis_async_link.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "redis/place_lookup.h"

namespace qf {
namespace {

// How often deadlines are looked at while commands wait: a deadline may be overrun by this much.
constexpr std::chrono::milliseconds kDeadlineCheck = kRedisTimeout / 4;

}  // namespace

// hiredis's event hooks on the loop: the socket is waited on through Asio, and hiredis reads or
// writes when it is ready. Waits hold the attachment; once hiredis lets go of the connection
// (cleanup) they find no context and do nothing.
struct RedisAsyncLink::Attachment : std::enable_shared_from_this<Attachment> {
  Attachment(asio::io_context& io, redisAsyncContext* context) : socket(io), context(context) {}

  // False when the socket cannot be watched (the hooks are then not set).
  static bool Attach(const std::shared_ptr<Attachment>& attachment) {
    redisAsyncContext* context = attachment->context;
    std::error_code error;
    attachment->socket.assign(context->c.fd, error);
    if (error) return false;
    context->ev.data = attachment.get();
    context->ev.addRead = [](void* data) {
      Want(data, &Attachment::reading, asio::posix::descriptor_base::wait_read);
    };
    context->ev.delRead = [](void* data) { static_cast<Attachment*>(data)->reading = false; };
    context->ev.addWrite = [](void* data) {
      Want(data, &Attachment::writing, asio::posix::descriptor_base::wait_write);
    };
    context->ev.delWrite = [](void* data) { static_cast<Attachment*>(data)->writing = false; };
    context->ev.cleanup = [](void* data) { static_cast<Attachment*>(data)->Cleanup(); };
    return true;
  }

  static void Want(void* data, bool Attachment::*wanted,
                   asio::posix::descriptor_base::wait_type type) {
    auto* self = static_cast<Attachment*>(data);
    self->*wanted = true;
    self->Arm(wanted, type);
  }

  void Arm(bool Attachment::*wanted, asio::posix::descriptor_base::wait_type type) {
    bool& armed = wanted == &Attachment::reading ? readArmed : writeArmed;
    if (armed) return;
    armed = true;
    socket.async_wait(type, [self = shared_from_this(), wanted, type](std::error_code error) {
      bool& armed = wanted == &Attachment::reading ? self->readArmed : self->writeArmed;
      armed = false;
      if (error || self->context == nullptr || !(self.get()->*wanted)) return;
      if (type == asio::posix::descriptor_base::wait_read) {
        redisAsyncHandleRead(self->context);
      } else {
        redisAsyncHandleWrite(self->context);
      }
      if (self->context != nullptr && self.get()->*wanted) self->Arm(wanted, type);
    });
  }

  // hiredis is done with the connection (it closes the socket itself).
  void Cleanup() {
    if (context == nullptr) return;
    const std::shared_ptr<Attachment> keep = shared_from_this();
    // hiredis may call cleanup twice; the second call must not reach a freed attachment.
    context->ev = {};
    context = nullptr;
    socket.release();  // the waits end with operation_aborted
    if (link != nullptr && link->attachment_.get() == this) link->attachment_.reset();
  }

  asio::posix::stream_descriptor socket;
  redisAsyncContext* context;
  RedisAsyncLink* link = nullptr;
  bool reading = false;
  bool writing = false;
  bool readArmed = false;
  bool writeArmed = false;
};

// A lookup on its own thread. The link may be gone when it ends: the link clears `link` (under
// the mutex) when it goes, and the result is then dropped.
struct RedisAsyncLink::Lookup {
  std::mutex mutex;
  RedisAsyncLink* link = nullptr;   // guarded by mutex
  std::optional<RedisPlace> place;  // the result, once done
  std::string why;                  // why there is none
};

RedisAsyncLink::RedisAsyncLink(asio::io_context& io, RedisTarget target, RedisOutageLog& log)
    : io_(io), target_(std::move(target)), log_(log), watchdog_(io), retryTimer_(io) {}

RedisAsyncLink::~RedisAsyncLink() {
  if (lookup_) {
    {
      std::lock_guard lock(lookup_->mutex);
      lookup_->link = nullptr;
    }
    SayLookupLeft(target_.locator->Sought());
  }
  channels_.clear();
  if (context_ != nullptr) {
    redisAsyncContext* context = context_;
    context_ = nullptr;
    queued_.clear();
    inFlight_.clear();  // hiredis's callbacks for them find nothing
    redisAsyncFree(context);
  }
}

void RedisAsyncLink::Later(std::function<void()> work) {
  asio::post(io_, [alive = std::weak_ptr<char>(alive_), work = std::move(work)] {
    if (!alive.expired()) work();
  });
}

void RedisAsyncLink::FailLater(Reply done) {
  // Not after the link is gone: its owner, whom the callback reaches, goes first.
  asio::post(io_, [alive = std::weak_ptr<char>(alive_), done = std::move(done)] {
    if (!alive.expired()) done(std::nullopt);
  });
}

void RedisAsyncLink::Finish(std::unique_ptr<Pending> pending, std::optional<RedisValue> value) {
  asio::post(io_, [alive = std::weak_ptr<char>(alive_), done = std::move(pending->done),
                   value = std::move(value)]() mutable {
    if (!alive.expired()) done(std::move(value));
  });
}

void RedisAsyncLink::Command(std::vector<std::string> argv, Reply done) {
  Enqueue(std::make_unique<Pending>(
      Pending{std::move(argv), std::move(done), Clock::now() + kRedisTimeout}));
}

void RedisAsyncLink::Run(const RedisScript& script, const std::vector<std::string>& keys,
                         const std::vector<std::string>& args, Reply done) {
  Enqueue(std::make_unique<Pending>(
      Pending{script.Command(keys, args), std::move(done), Clock::now() + kRedisTimeout, &script}));
}

void RedisAsyncLink::Enqueue(std::unique_ptr<Pending> pending) {
  pending->writes = !pending->argv.empty() && RedisOutageLog::Writes(pending->argv.front());
  if (generation_ != target_.locator->generation()) {
    // The primary moved since this connection (or the last try) was made.
    if (state_ == State::kOpen) Close(Clock::time_point());
    nextTry_ = Clock::time_point();
  }
  switch (state_) {
    case State::kOpen:
      return Issue(std::move(pending));
    case State::kResolving:
      queued_.push_back(std::move(pending));
      return WatchDeadlines();
    case State::kClosed:
      // An outage costs one time-out per kRedisRetryEvery at most, not one per call; a lookup
      // that has not ended costs none.
      if (Clock::now() < nextTry_ || lookup_) return FailLater(std::move(pending->done));
      queued_.push_back(std::move(pending));
      WatchDeadlines();
      return Open();
  }
}

void RedisAsyncLink::Subscribe(std::string channel,
                               std::function<void(std::string_view message)> onMessage,
                               std::function<void()> onSubscribed) {
  const bool first = channels_.empty();
  const auto [it, added] =
      channels_.insert_or_assign(channel, Listener{std::move(onMessage), std::move(onSubscribed)});
  if (first) return Later([this] { Open(); });
  // A channel added while the subscription stands joins it; otherwise the next SUBSCRIBE has it.
  if (state_ == State::kOpen && context_ != nullptr) IssueSubscribe({it->first});
}

void RedisAsyncLink::Unsubscribe(const std::string& channel) { channels_.erase(channel); }

bool RedisAsyncLink::subscribed() const {
  if (channels_.empty()) return false;
  return std::all_of(channels_.begin(), channels_.end(),
                     [&](const auto& each) { return confirmed_.contains(each.first); });
}

void RedisAsyncLink::Reconnect() {
  lookedUp_.reset();
  nextTry_ = Clock::time_point();
  // A link for channels subscribes again at once.
  if (state_ == State::kOpen) {
    Close(Clock::time_point());
  } else if (state_ == State::kClosed && !channels_.empty()) {
    ResubscribeLater(Clock::time_point());
  }
}

void RedisAsyncLink::Open() {
  generation_ = target_.locator->generation();
  if (const std::optional<RedisPlace> known = target_.locator->Known()) return Connect(*known);
  if (lookedUp_) return Connect(*std::exchange(lookedUp_, std::nullopt));
  Resolve();
}

void RedisAsyncLink::Resolve() {
  if (lookup_) return Drop("still looking up " + target_.locator->Sought());
  state_ = State::kResolving;
  if (!channels_.empty()) subscribeDeadline_ = Clock::now() + kRedisTimeout;
  WatchDeadlines();
  lookup_ = std::make_shared<Lookup>();
  lookup_->link = this;
  // Detached: a lookup that hangs must hold up neither the loop nor the program's stop.
  std::thread([lookup = lookup_, locator = target_.locator, &io = io_] {
    std::string why;
    std::optional<RedisPlace> place = locator->Find(why);
    {
      std::lock_guard lock(lookup->mutex);
      if (lookup->link == nullptr) return;
      lookup->place = std::move(place);
      lookup->why = std::move(why);
    }
    // The loop looks again whether the link is still there: it may go before this runs.
    asio::post(io, [lookup] {
      RedisAsyncLink* link = nullptr;
      {
        std::lock_guard lock(lookup->mutex);
        link = lookup->link;
      }
      if (link == nullptr || link->lookup_ != lookup) return;
      link->lookup_.reset();
      if (link->state_ != State::kResolving) {
        link->lookedUp_ = lookup->place;  // too late for that attempt; the next one uses it
        return;
      }
      if (!lookup->place) return link->Drop(lookup->why);
      link->Connect(*lookup->place);
    });
  }).detach();
}

void RedisAsyncLink::Connect(const RedisPlace& place) {
  sentWhole_.clear();  // a new connection, perhaps to another Redis
  redisAsyncContext* context = place.unixPath.empty()
                                   ? redisAsyncConnect(place.host.c_str(), place.port)
                                   : redisAsyncConnectUnix(place.unixPath.c_str());
  if (context == nullptr) return Drop("out of memory");
  if (context->err != 0) {
    const std::string why = context->errstr;
    redisAsyncFree(context);
    return Drop(why);
  }
  context->data = this;
  context_ = context;
  state_ = State::kOpen;
  attachment_ = std::make_shared<Attachment>(io_, context);
  attachment_->link = this;
  if (!Attachment::Attach(attachment_)) {
    attachment_.reset();
    return Drop("cannot watch the connection");
  }
  redisAsyncSetConnectCallback(context, OnConnectCallback);
  redisAsyncSetDisconnectCallback(context, OnDisconnectCallback);
  // hiredis keeps what is sent before the connection stands and writes it once it does; Redis
  // answers in order, so the AUTH is settled before anything after it.
  Authenticate();
  if (!channels_.empty()) {
    std::vector<std::string> all;
    for (const auto& [channel, listener] : channels_) all.push_back(channel);
    return IssueSubscribe(all);
  }
  if (target_.database != 0) {
    Issue(std::make_unique<Pending>(Pending{{"SELECT", std::to_string(target_.database)},
                                            [this](std::optional<RedisValue> selected) {
                                              if (!selected && state_ == State::kOpen)
                                                Drop("cannot select the database");
                                            },
                                            Clock::now() + kRedisTimeout}));
  }
  while (!queued_.empty() && context_ != nullptr) {
    std::unique_ptr<Pending> pending = std::move(queued_.front());
    queued_.pop_front();
    Issue(std::move(pending));
  }
}

void RedisAsyncLink::Authenticate() {
  std::vector<std::string> command =
      target_.auth ? target_.auth->Command() : std::vector<std::string>();
  if (command.empty()) return;
  // A refusal is settled by OnReply, before the replies to what follows are read.
  auto pending = std::make_unique<Pending>(
      Pending{std::move(command), [](std::optional<RedisValue>) {}, Clock::now() + kRedisTimeout});
  pending->authenticates = true;
  Issue(std::move(pending));
}

void RedisAsyncLink::Issue(std::unique_ptr<Pending> pending) {
  // A script this connection has not run yet goes whole (EVAL, which loads it). By its digest it
  // could be unknown to Redis, refused, and sent again after the commands that followed it:
  // answered out of order.
  if (pending->script != nullptr && sentWhole_.insert(pending->script).second) {
    pending->argv[0] = "EVAL";
    pending->argv[1] = pending->script->text();
  }
  std::vector<const char*> parts;
  std::vector<size_t> lengths;
  for (const std::string& part : pending->argv) {
    parts.push_back(part.data());
    lengths.push_back(part.size());
  }
  if (redisAsyncCommandArgv(context_, OnReplyCallback, pending.get(),
                            static_cast<int>(parts.size()), parts.data(),
                            lengths.data()) != REDIS_OK) {
    return FailLater(std::move(pending->done));  // the connection is going
  }
  if (pending->script == nullptr) pending->argv.clear();
  inFlight_.push_back(std::move(pending));
  WatchDeadlines();
}

void RedisAsyncLink::IssueSubscribe(const std::vector<std::string>& channels) {
  std::vector<const char*> parts = {"SUBSCRIBE"};
  std::vector<size_t> lengths = {9};
  for (const std::string& channel : channels) {
    parts.push_back(channel.data());
    lengths.push_back(channel.size());
  }
  subscribeDeadline_ = Clock::now() + kRedisTimeout;
  WatchDeadlines();
  redisAsyncCommandArgv(context_, OnMessageCallback, nullptr, static_cast<int>(parts.size()),
                        parts.data(), lengths.data());
}

void RedisAsyncLink::OnReplyCallback(redisAsyncContext* context, void* reply, void* pending) {
  auto* link = static_cast<RedisAsyncLink*>(context->data);
  if (link != nullptr)
    link->OnReply(static_cast<Pending*>(pending), static_cast<redisReply*>(reply));
}

void RedisAsyncLink::OnMessageCallback(redisAsyncContext* context, void* reply, void*) {
  auto* link = static_cast<RedisAsyncLink*>(context->data);
  if (link != nullptr && reply != nullptr) link->OnMessage(static_cast<redisReply*>(reply));
}

void RedisAsyncLink::OnConnectCallback(const redisAsyncContext* context, int status) {
  auto* link = static_cast<RedisAsyncLink*>(context->data);
  // A failed connection is freed by hiredis right after this, without a disconnect callback.
  if (link != nullptr && status != REDIS_OK && link->context_ == context) {
    link->OnClosedByRedis(context->errstr[0] != '\0' ? context->errstr : "cannot connect");
  }
}

void RedisAsyncLink::OnDisconnectCallback(const redisAsyncContext* context, int) {
  auto* link = static_cast<RedisAsyncLink*>(context->data);
  if (link != nullptr && link->context_ == context) {
    link->OnClosedByRedis(context->errstr[0] != '\0' ? context->errstr : "connection closed");
  }
}

void RedisAsyncLink::OnReply(Pending* pending, redisReply* reply) {
  const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                               [&](const auto& each) { return each.get() == pending; });
  if (it == inFlight_.end()) return;  // failed already
  std::unique_ptr<Pending> taken = std::move(*it);
  inFlight_.erase(it);
  if (reply == nullptr) return Finish(std::move(taken), std::nullopt);  // the connection went
  if (reply->type == REDIS_REPLY_ERROR && taken->script != nullptr &&
      IsUnknownScript({reply->str, reply->len})) {
    // Redis restarted or flushed its scripts: sent whole this once, which loads it again.
    taken->argv[0] = "EVAL";
    taken->argv[1] = std::exchange(taken->script, nullptr)->text();
    return Issue(std::move(taken));
  }
  if (reply->type == REDIS_REPLY_ERROR && taken->authenticates) {
    // Redis's own words are left out: some versions repeat what they were sent.
    log_.Failed(RedisOutageLog::Trouble::kRefusedPassword, "wrong user or password");
    Finish(std::move(taken), std::nullopt);
    return Close(Clock::now() + kRedisRetryEvery);
  }
  if (reply->type == REDIS_REPLY_ERROR) {
    // Out of memory, still loading its data: the connection stays, but the caller goes on
    // without Redis all the same. A demoted primary does not come back as one: the connection
    // goes, and the next one looks for the primary again.
    const std::string_view error(reply->str, reply->len);
    log_.Failed(RedisOutageLog::TroubleOf(error), error);
    const bool demoted = RedisOutageLog::SaysNotThePrimary(error);
    Finish(std::move(taken), std::nullopt);
    if (demoted) Close(Clock::now() + kRedisRetryEvery);
    return;
  }
  log_.Succeeded(taken->writes);
  Finish(std::move(taken), ValueOf(*reply));
}

void RedisAsyncLink::OnMessage(redisReply* reply) {
  // ["subscribe", channel, count] once it stands, then ["message", channel, payload].
  if (reply->type != REDIS_REPLY_ARRAY || reply->elements != 3) return;
  const std::string_view kind(reply->element[0]->str, reply->element[0]->len);
  if (reply->element[1]->type != REDIS_REPLY_STRING) return;
  std::string channel(reply->element[1]->str, reply->element[1]->len);
  if (kind == "subscribe") {
    confirmed_.insert(channel);
    if (subscribed()) subscribeDeadline_.reset();
    log_.Succeeded(false);
    Later([this, channel = std::move(channel)] {
      const auto it = channels_.find(channel);
      if (it != channels_.end() && it->second.onSubscribed) it->second.onSubscribed();
    });
  } else if (kind == "message" && reply->element[2]->type == REDIS_REPLY_STRING) {
    Later([this, channel = std::move(channel),
           message = std::string(reply->element[2]->str, reply->element[2]->len)] {
      const auto it = channels_.find(channel);
      if (it != channels_.end() && it->second.onMessage) it->second.onMessage(message);
    });
  }
}

void RedisAsyncLink::OnClosedByRedis(std::string why) {
  // hiredis frees the context after this; its callbacks for the commands in flight come first.
  context_ = nullptr;
  Drop(why);
}

void RedisAsyncLink::Drop(const std::string& why, RedisOutageLog::Trouble trouble) {
  log_.Failed(trouble, why);
  Close(Clock::now() + kRedisRetryEvery);
}

void RedisAsyncLink::Close(Clock::time_point nextTry) {
  state_ = State::kClosed;
  nextTry_ = nextTry;
  confirmed_.clear();
  subscribeDeadline_.reset();
  if (context_ != nullptr) {
    redisAsyncContext* context = context_;
    context_ = nullptr;
    // Freed at once, or by hiredis once the callback it is in returns; either way the commands
    // in flight are failed here and its callbacks for them find nothing.
    redisAsyncFree(context);
  }
  for (auto& pending : inFlight_) FailLater(std::move(pending->done));
  for (auto& pending : queued_) FailLater(std::move(pending->done));
  inFlight_.clear();
  queued_.clear();
  if (!channels_.empty()) ResubscribeLater(nextTry);
}

void RedisAsyncLink::WatchDeadlines() {
  watchdog_.After(kDeadlineCheck, [this] {
    const Clock::time_point now = Clock::now();
    const bool late = (!queued_.empty() && queued_.front()->deadline <= now) ||
                      (!inFlight_.empty() && inFlight_.front()->deadline <= now) ||
                      (subscribeDeadline_ && *subscribeDeadline_ <= now);
    if (late) Drop("no answer within " + std::to_string(kRedisTimeout.count()) + " ms");
    if (!queued_.empty() || !inFlight_.empty() || subscribeDeadline_) WatchDeadlines();
  });
}

void RedisAsyncLink::ResubscribeLater(Clock::time_point when) {
  retryTimer_.expires_at(when);
  retryTimer_.async_wait([this, alive = std::weak_ptr<char>(alive_)](std::error_code error) {
    if (error || alive.expired() || state_ != State::kClosed) return;
    Open();
  });
}

}  // namespace qf
