/*
 * Keeps one connection subscribed to a channel on its own thread and passes what arrives to the
 * handlers. Run loops forever: it calls onTick when due, reopens and resubscribes at most once per
 * RedisLink::kRetryEvery while the connection is closed, then waits on the socket and an eventfd.
 * The destructor writes to that eventfd so the wait ends and the loop breaks.
 */
#include "cluster/redis_subscription.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "cluster/redis_link.h"

namespace qf {

// thread_ is the last member, so every field Run reads is initialized before the thread starts.
RedisSubscription::RedisSubscription(RedisAddress address, std::string channel, RedisOutageLog& log,
                                     Handlers handlers)
    : address_(std::move(address)),
      channel_(std::move(channel)),
      log_(log),
      handlers_(std::move(handlers)),
      wake_(eventfd(0, EFD_CLOEXEC)),
      thread_([this] { Run(); }) {}

RedisSubscription::~RedisSubscription() {
  const std::uint64_t one = 1;
  // The eventfd is never read, so once written it stays readable and every later Wait returns
  // kStopped.
  if (write(wake_, &one, sizeof one) != sizeof one) {
    // An eventfd write fails only on overflow: the thread has been woken already.
  }
  thread_.join();
  close(wake_);
}

RedisSubscription::Woken RedisSubscription::Wait(int descriptor,
                                                 std::chrono::milliseconds timeout) {
  // With no connection (descriptor -1) only the eventfd is polled.
  pollfd fds[2] = {{wake_, POLLIN, 0}, {descriptor, POLLIN, 0}};
  const int count = descriptor >= 0 ? 2 : 1;
  if (poll(fds, count, static_cast<int>(timeout.count())) <= 0) return Woken::kTimedOut;
  // Stopping is checked before the socket, so a stop wins even when data is waiting.
  if ((fds[0].revents & POLLIN) != 0) return Woken::kStopped;
  // A closed or failed socket reads as readable: the read then says what happened.
  return fds[1].revents != 0 ? Woken::kReadable : Woken::kTimedOut;
}

void RedisSubscription::Run() {
  using Clock = std::chrono::steady_clock;
  RedisConnection connection;
  // The epoch start makes the first open attempt happen at once.
  Clock::time_point nextTry{};
  Clock::time_point nextTick = Clock::now() + kTick;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= nextTick) {
      if (handlers_.onTick) handlers_.onTick();
      nextTick = now + kTick;
    }
    if (!connection.open() && now >= nextTry) {
      nextTry = now + RedisLink::kRetryEvery;
      if (!connection.Open(address_) || !connection.Send({"SUBSCRIBE", channel_})) {
        log_.Failed(connection.error());
      }
    }
    // duration_cast truncates, so adding 1 ms stops the wait from ending just before the tick:
    // 249.6 ms left gives 250 ms, not 249. Once the tick is overdue, max keeps the timeout at 1
    // ms.
    const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextTick - Clock::now() + std::chrono::milliseconds(1));
    const Woken woken =
        Wait(connection.descriptor(), std::max(untilTick, std::chrono::milliseconds(1)));
    if (woken == Woken::kStopped) break;
    if (woken != Woken::kReadable) continue;
    const std::optional<std::vector<RedisValue>> replies = connection.ReadArrived();
    // A failed read clears subscribed_, and it stays false until a new "subscribe" reply arrives.
    if (!replies) {
      subscribed_ = false;
      log_.Failed(connection.error());
      continue;
    }
    for (const RedisValue& reply : *replies) {
      // ["subscribe", channel, count] once it stands; ["message", channel, text] for each message.
      if (reply.type != RedisValue::Type::kArray || reply.elements.size() != 3) continue;
      const std::string& what = reply.elements[0].string;
      if (what == "subscribe") {
        subscribed_ = true;
        log_.Succeeded();
        if (handlers_.onSubscribed) handlers_.onSubscribed();
      } else if (what == "message" && handlers_.onMessage) {
        handlers_.onMessage(reply.elements[2].string);
      }
    }
  }
  // After stopping, subscribed() reads false.
  subscribed_ = false;
}

}  // namespace qf
