// Turning Redis's host name into a numeric address without waiting on a DNS server that does not
// answer. The system's lookup blocks, for tens of seconds when the server never answers; a link
// runs it on a thread of its own and waits only as long as it chooses.
//
// HostLookup serves one link, one caller at a time (the blocking link lends its connection to one
// call at a time): AddressBy starts a lookup when none runs, waits for it until `until`, and gives
// "" when it has not ended by then; the lookup goes on, and the next call that comes after it
// ended gets its result. The thread is detached: a lookup that never ends holds up neither the
// caller nor the program's end.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qf {

// The system's lookup (getaddrinfo): the host's first address, numeric; "" when it has none.
// Blocks.
std::string LookUpHost(const std::string& host);

class HostLookup {
 public:
  using Clock = std::chrono::steady_clock;
  // Turns a host name into a numeric address, "" when it cannot; may block. Tests give their own.
  using Resolver = std::function<std::string(const std::string& host)>;

  HostLookup(std::string host, Resolver resolve);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // The address, or "" when it is not known by `until` (or the name has none); `why` says which.
  std::string AddressBy(Clock::time_point until, std::string& why);

 private:
  struct Running;

  const std::string host_;
  const Resolver resolve_;
  std::shared_ptr<Running> running_;  // the lookup under way, if any
};

}  // namespace qf
