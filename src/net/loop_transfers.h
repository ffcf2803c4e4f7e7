// Outside requests on the loop: each HttpTransfer prepared as a single transfer would be
// (net/prepared_transfer.h), its host's addresses found once for every transfer asking
// (loop/host_lookup.h) and handed to libcurl with it, and the exchange driven by the loop
// (loop/curl_multi_driver.h), its connection kept for the next transfer to the same host.
//
// A transfer ends within its context: at its deadline (kTimedOut, whether it is being looked up,
// waiting for a connection or exchanging), or as soon as its cancellation is cancelled, from any
// thread (kCancelled). Stop ends every transfer as cancelled.
//
// Threads: the loop's only, but a cancellation, which any thread may cancel. Every completion
// runs on the loop, never inside Start. Destroy on the loop's thread, or once it no longer runs.
#pragma once

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

#include "loop/curl_multi_driver.h"
#include "loop/host_lookup.h"
#include "net/http_transfer.h"
#include "net/transport.h"

namespace qf {

class LoopTransfers {
 public:
  using Done = std::function<void(TransferResult)>;
  struct Limits {
    long connectionsPerHost = 0;  // 0: no cap
  };

  // `resolve`: how host names are looked up (HostLookup's own without it).
  LoopTransfers(asio::io_context& io, Limits limits, HostLookup::Resolve resolve = {});
  ~LoopTransfers();
  LoopTransfers(const LoopTransfers&) = delete;
  LoopTransfers& operator=(const LoopTransfers&) = delete;

  // `transfer` and what `context` points to must stay valid until `done` has run.
  void Start(const HttpTransfer& transfer, const CallContext& context, Done done);
  void Stop();
  void SetLimits(Limits limits) { driver_.SetLimits({limits.connectionsPerHost}); }

  size_t running() const { return flights_.size(); }
  const HostLookup& lookup() const { return lookup_; }
  const CurlMultiDriver& driver() const { return driver_; }

 private:
  struct Flight;
  // What a cancellation's hook reaches the loop through, from any thread, while the transfers
  // are there.
  struct Door;

  void Launch(std::uint64_t id, const std::string& resolveLine);
  void End(std::uint64_t id, TransferOutcome outcome);
  void Finished(std::uint64_t id, CURLcode code);
  void Complete(std::unordered_map<std::uint64_t, std::unique_ptr<Flight>>::iterator flight,
                TransferResult result);

  asio::io_context& io_;
  CurlMultiDriver driver_;
  HostLookup lookup_;
  bool stopped_ = false;
  std::uint64_t nextId_ = 0;
  std::unordered_map<std::uint64_t, std::unique_ptr<Flight>> flights_;
  const std::shared_ptr<Door> door_;
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qf
