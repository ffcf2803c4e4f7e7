/*
 * Resolves a host name to a numeric address on a detached thread, so a caller waits only until its
 * deadline. AddressBy starts the thread when no Running record exists and waits on it. A finished
 * result drops the record. A timeout keeps it, so later calls wait on the same lookup.
 */
#include "redis/host_lookup.h"

#include <netdb.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qf {

std::string LookUpHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Either failure gives "", which AddressBy reports as a name it cannot look up.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char numeric[NI_MAXHOST];
  // Only the first result is formatted; NI_NUMERICHOST gives its numeric form without a reverse
  // lookup.
  const int error = getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr,
                                0, NI_NUMERICHOST);
  freeaddrinfo(found);
  return error == 0 ? numeric : "";
}

// Shared with the lookup's thread, which may outlive the HostLookup.
struct HostLookup::Running {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;    // guarded by mutex
  std::string address;  // guarded by mutex
};

HostLookup::HostLookup(std::string host, Resolver resolve)
    : host_(std::move(host)), resolve_(resolve ? std::move(resolve) : Resolver(LookUpHost)) {}

HostLookup::~HostLookup() = default;

std::string HostLookup::AddressBy(Clock::time_point until, std::string& why) {
  if (!running_) {
    running_ = std::make_shared<Running>();
    // The thread holds copies and never `this`, so it may finish after the HostLookup is gone.
    std::thread([running = running_, resolve = resolve_, host = host_] {
      std::string address = resolve(host);
      {
        std::lock_guard lock(running->mutex);
        running->address = std::move(address);
        running->done = true;
      }
      running->ended.notify_all();
    }).detach();
  }
  std::string address;
  {
    std::unique_lock lock(running_->mutex);
    // The predicate covers a wakeup with nothing done and a notify that came before the wait.
    if (!running_->ended.wait_until(lock, until, [this] { return running_->done; })) {
      why = "still looking up " + host_;
      return "";
    }
    address = running_->address;
  }
  // Each connection looks the name up afresh: the address behind it may move.
  running_.reset();
  if (address.empty()) why = "cannot look up " + host_;
  return address;
}

}  // namespace qf
