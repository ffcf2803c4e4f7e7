// The addresses of outside services' hosts, looked up on the loop's behalf: one lookup at a time
// for each name, its answer shared with everyone who asked meanwhile and kept a short while.
//
// libcurl would look the name up again for every transfer, each on a thread of its own: a burst
// of transfers to a name not yet known starts as many threads as transfers. Here a burst costs
// one lookup (Asio's resolver, on its one thread), and the addresses go to libcurl with the
// transfer.
//
// Threads: the loop's only; every answer is given on the loop, never inside Find.
#pragma once

#include <asio.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qf {

class HostLookup {
 public:
  using Clock = std::chrono::steady_clock;
  // The addresses found, IPv4 first, as text; empty when the name is not found.
  using Found = std::function<void(const std::vector<std::string>& addresses)>;
  // How a name is looked up: gives its addresses to `found`, on the loop. Tests put their own.
  using Resolve = std::function<void(const std::string& host, Found found)>;

  static constexpr std::chrono::seconds kKeep{30};

  // Without `resolve`, Asio's resolver (getaddrinfo on its own thread).
  explicit HostLookup(asio::io_context& io, Resolve resolve = {});
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // The addresses of `host`: kept ones at once (yet on the loop's next turn), else after the one
  // lookup made for everyone asking. A name not found is not kept: the next ask looks again.
  void Find(const std::string& host, Found found);

  // Lookups begun so far: for tests.
  size_t lookups() const { return lookups_; }

 private:
  struct Entry {
    std::vector<std::string> addresses;
    Clock::time_point until;
    std::vector<Found> waiting;  // while a lookup runs
    bool looking = false;
  };

  void Resolved(const std::string& host, const std::vector<std::string>& addresses);

  asio::io_context& io_;
  Resolve resolve_;
  std::unordered_map<std::string, Entry> entries_;
  size_t lookups_ = 0;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qf
