/*
 * Resolves host names to address lists for the loop, keeping each answer for kKeep and merging
 * simultaneous asks for one host into a single lookup. Find either posts a fresh cached answer or
 * queues its callback, and the first queued caller starts the resolver. Resolved hands the answer
 * to every waiter, caching it when it is not empty and otherwise dropping the entry so the next
 * Find asks again. A weak handle on alive_ makes an answer that arrives too late do nothing.
 */
#include "loop/host_lookup.h"

namespace qf {
namespace {

// getaddrinfo on Asio's resolver thread; the answer comes back on the loop.
HostLookup::Resolve AsioResolver(asio::io_context& io) {
  auto resolver = std::make_shared<asio::ip::tcp::resolver>(io);
  return [resolver](const std::string& host, HostLookup::Found found) {
    resolver->async_resolve(
        host, "",
        [found = std::move(found)](std::error_code error,
                                   const asio::ip::tcp::resolver::results_type& results) {
          std::vector<std::string> v4, v6;
          if (!error) {
            for (const auto& entry : results) {
              const asio::ip::address address = entry.endpoint().address();
              auto& list = address.is_v4() ? v4 : v6;
              const std::string text = address.to_string();
              // Duplicates within a family are dropped; on error both lists stay empty, so waiters
              // get an empty answer.
              if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
            }
          }
          // IPv4 addresses come first, then IPv6.
          v4.insert(v4.end(), v6.begin(), v6.end());
          found(v4);
        });
  };
}

}  // namespace

HostLookup::HostLookup(asio::io_context& io, Resolve resolve)
    : io_(io), resolve_(resolve ? std::move(resolve) : AsioResolver(io)) {}

void HostLookup::Find(const std::string& host, Found found) {
  Entry& entry = entries_[host];
  // A cached answer is posted, never called inside Find.
  if (!entry.looking && !entry.addresses.empty() && Clock::now() < entry.until) {
    asio::post(io_, [found = std::move(found), addresses = entry.addresses] { found(addresses); });
    return;
  }
  entry.waiting.push_back(std::move(found));
  // A lookup is already running: this caller only waits for its answer.
  if (entry.looking) return;
  entry.looking = true;
  ++lookups_;
  resolve_(host, [this, host,
                  alive = std::weak_ptr<char>(alive_)](const std::vector<std::string>& addresses) {
    if (!alive.expired()) Resolved(host, addresses);
  });
}

void HostLookup::Resolved(const std::string& host, const std::vector<std::string>& addresses) {
  const auto found = entries_.find(host);
  if (found == entries_.end()) return;
  std::vector<Found> waiting = std::move(found->second.waiting);
  if (addresses.empty()) {
    entries_.erase(found);
  } else {
    found->second = Entry{addresses, Clock::now() + kKeep, {}, false};
  }
  // The answer reaches everyone on the loop's next turn, in the order they asked.
  for (Found& each : waiting) {
    asio::post(io_, [each = std::move(each), addresses] { each(addresses); });
  }
}

}  // namespace qf
