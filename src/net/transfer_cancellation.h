// Bounds the outside requests of one piece of work: by a deadline, and by a cancellation that
// another thread may call when the work's result is no longer wanted.
//
// A call names its cancellation in its context (net/transport.h). Each request's time-out is the
// smaller of its own and the time left before the deadline; past the deadline a request fails at
// once. Once Cancel is called, every transfer in progress under it ends within moments (its sockets
// are shut down, and libcurl's progress callback says stop), and every later one fails at once
// without connecting. Cancelling cannot be undone. All members are safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace qf {

class TransferCancellation {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TransferCancellation(Clock::time_point deadline = Clock::time_point::max())
      : deadline_(deadline) {}

  Clock::time_point deadline() const { return deadline_; }
  void Cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // For a transfer driven elsewhere (a loop): `hook` runs once Cancel is called, on the
  // cancelling thread with no lock held, unless ForgetHook(id) came first; at once, on this
  // thread, when Cancel already was. A hook must be quick (it runs in whoever cancels: a stop, an
  // abandoned budget) and may still run once just after ForgetHook returns, when a Cancel on
  // another thread took it before.
  std::uint64_t OnCancel(std::function<void()> hook);
  void ForgetHook(std::uint64_t id);

  // For the transfer code: a socket opened for a transfer under this cancellation, and the same
  // socket closed. Forget closes the socket itself, so that Cancel never shuts down a descriptor
  // number that was meanwhile reused for something else.
  void Track(int socket);
  void CloseAndForget(int socket);

 private:
  const Clock::time_point deadline_;
  std::atomic<bool> cancelled_{false};
  // Guards the descriptors' numbers: shutdown and close are made under it, as the number is only
  // this transfer's while the lock says so. Neither waits on a socket without SO_LINGER.
  std::mutex mutex_;
  std::set<int> sockets_;                                 // guarded by mutex_
  std::map<std::uint64_t, std::function<void()>> hooks_;  // guarded by mutex_
  std::uint64_t nextHook_ = 0;                            // guarded by mutex_
};

}  // namespace qf
