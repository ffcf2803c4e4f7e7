// The Transport of the program's blocking callers while a loop drives the transfers: each
// transfer is made on the loop (net/loop_transfers.h), its caller waiting for the result without
// doing the work, so that every transfer shares the loop's host lookups and kept connections.
// While no loop is attached (before the endpoint starts, after it stops, or when its port could
// not be opened), and on the loop's own thread, a transfer is made on its caller's thread as
// CurlTransport makes it.
//
// Threads: Perform, PerformAll, Transfer, TransferAll and SetLimits from any thread; Attach
// before the loop runs (or on its thread); Detach on the loop's thread.
#pragma once

#include <asio.hpp>
#include <memory>
#include <mutex>

#include "net/loop_transfers.h"
#include "net/transport.h"

namespace qf {

class LoopTransport : public Transport {
 public:
  using Listener = CurlTransport::Listener;

  explicit LoopTransport(Listener listener = {}) : listener_(std::move(listener)) {}
  ~LoopTransport() override;

  // Transfers go to `io` from now on. Call before the loop runs, or on its thread; `resolve` as
  // LoopTransfers takes it.
  void Attach(asio::io_context& io, LoopTransfers::Limits limits, HostLookup::Resolve resolve = {});
  // On the loop's thread: every transfer on the loop ends as cancelled (its caller wakes), and
  // later ones are made on their callers' threads.
  void Detach();
  // Any thread: the most connections to one host from now on.
  void SetLimits(LoopTransfers::Limits limits);

  TransferResult Perform(const HttpTransfer& transfer, const CallContext& context) override;
  std::vector<TransferResult> PerformAll(const std::vector<HttpTransfer>& transfers,
                                         const std::vector<CallContext>& contexts) override;
  // On the attached loop's thread these wait there, without blocking it; elsewhere they perform
  // as Perform and PerformAll do.
  asio::awaitable<TransferResult> Transfer(const HttpTransfer& transfer,
                                           const CallContext& context) override;
  asio::awaitable<std::vector<TransferResult>> TransferAll(
      const std::vector<HttpTransfer>& transfers,
      const std::vector<CallContext>& contexts) override;

 private:
  // The loop's transfers when called on the attached loop's thread; null elsewhere.
  LoopTransfers* OnThisLoop();
  // Runs `start` on the loop with its transfers, or says the loop is not there (false).
  bool OnLoop(std::function<void(LoopTransfers*)> start);
  void Tell(const CallContext& context, const TransferResult& result) const;

  const Listener listener_;
  std::mutex mutex_;
  asio::io_context* io_ = nullptr;  // guarded by mutex_; null while detached
  // Made by Attach, gone in Detach; touched only on the loop's thread once the loop runs.
  std::unique_ptr<LoopTransfers> transfers_;
};

}  // namespace qf
