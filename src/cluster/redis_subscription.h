// A subscription to one Redis channel, on a thread of its own.
//
// The thread connects, subscribes, and hands every message on the channel to `onMessage`. When
// the connection fails it tries again every RedisLink::kRetryEvery; each time the subscription
// stands (again) it calls `onSubscribed`, so that the owner can look up what it may have missed
// meanwhile. `onTick` is called at least every kTick. Every handler runs on the subscription's
// thread; the destructor stops the thread and waits for it, so the handlers must outlive it.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "cluster/redis_address.h"
#include "cluster/redis_outage_log.h"

namespace qf {

class RedisSubscription {
 public:
  static constexpr std::chrono::milliseconds kTick{250};

  struct Handlers {
    std::function<void(std::string_view message)> onMessage;
    std::function<void()> onSubscribed;
    std::function<void()> onTick;
  };

  // Starts the thread; `log` must outlive the subscription.
  RedisSubscription(RedisAddress address, std::string channel, RedisOutageLog& log,
                    Handlers handlers);
  ~RedisSubscription();
  RedisSubscription(const RedisSubscription&) = delete;
  RedisSubscription& operator=(const RedisSubscription&) = delete;

  // Whether messages published now reach onMessage. Any thread.
  bool subscribed() const { return subscribed_; }

 private:
  void Run();
  enum class Woken { kStopped, kReadable, kTimedOut };
  // Waits until the connection (`descriptor`, -1 for none) has something to read, `timeout`
  // passes or the subscription is stopped.
  Woken Wait(int descriptor, std::chrono::milliseconds timeout);

  const RedisAddress address_;
  const std::string channel_;
  RedisOutageLog& log_;
  const Handlers handlers_;
  const int wake_;  // an eventfd the destructor writes to
  std::atomic<bool> subscribed_{false};
  std::thread thread_;
};

}  // namespace qf
