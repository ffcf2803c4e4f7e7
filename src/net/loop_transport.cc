/*
 * Sends HTTP transfers through the LoopTransfers of an attached asio loop, or makes them on the
 * caller's thread with PerformCurlTransfer(s) when no loop is attached or the caller is already on
 * the loop's thread. A blocking caller posts a task through OnLoop and waits on a future whose
 * promise is shared by that task and the transfer's completion. A coroutine on the loop's thread
 * suspends through async_initiate instead of blocking. mutex_ guards io_ and the handover of
 * transfers_ between Attach and Detach, and each public transfer method reports its results to the
 * listener through Tell.
 */
#include "net/loop_transport.h"

#include <future>

#include "net/curl_transfer.h"

namespace qf {
namespace {

// Only the outcome is set; every other field keeps its default. This is the answer when no loop
// takes the transfer.
TransferResult Cancelled() {
  TransferResult result;
  result.outcome = TransferOutcome::kCancelled;
  return result;
}

// What a waiting caller gets; `broken` when the loop went without giving anything.
template <typename Result>
Result Await(std::future<Result>& future, Result broken) {
  // A promise destroyed without a value makes get throw std::future_error, and that becomes
  // `broken` instead of a wait that never ends.
  try {
    return future.get();
  } catch (const std::future_error&) {
    return broken;
  }
}

// Starts every transfer on `loop`; `done` gets the results, in order, once the last has ended.
void StartAll(LoopTransfers& loop, const std::vector<HttpTransfer>& transfers,
              const std::vector<CallContext>& contexts,
              std::function<void(std::vector<TransferResult>)> done) {
  struct Gathering {
    std::function<void(std::vector<TransferResult>)> done;
    std::vector<TransferResult> results;
    size_t left;
  };
  // One Gathering is shared by every completion: slot i takes transfer i's result and `left`
  // counts down. With three transfers ending in the order 2, 0, 1, results still come out in index
  // order, and done runs once, when the third ending takes left from 1 to 0.
  auto gathering = std::make_shared<Gathering>(
      Gathering{std::move(done), std::vector<TransferResult>(transfers.size()), transfers.size()});
  // With no transfers no completion would ever fire, so done gets its empty vector at once.
  if (transfers.empty()) return gathering->done({});
  for (size_t i = 0; i < transfers.size(); ++i) {
    // contexts is indexed like transfers, so it must have at least as many entries.
    loop.Start(transfers[i], contexts[i], [gathering, i](TransferResult result) {
      gathering->results[i] = std::move(result);
      if (--gathering->left == 0) gathering->done(std::move(gathering->results));
    });
  }
}

}  // namespace

LoopTransport::~LoopTransport() = default;

void LoopTransport::Attach(asio::io_context& io, LoopTransfers::Limits limits,
                           HostLookup::Resolve resolve) {
  auto transfers = std::make_unique<LoopTransfers>(io, limits, std::move(resolve));
  std::lock_guard lock(mutex_);
  transfers_ = std::move(transfers);
  io_ = &io;
}

// The LoopTransfers is moved out under the lock and destroyed after it is released, so the lock is
// not held while pending transfers are ended.
void LoopTransport::Detach() {
  std::unique_ptr<LoopTransfers> transfers;
  {
    std::lock_guard lock(mutex_);
    // From here OnLoop returns false, so new callers make their transfers on their own threads.
    io_ = nullptr;
    transfers = std::move(transfers_);
  }
  // Every transfer still on the loop ends as cancelled here, and its caller wakes.
  transfers.reset();
}

void LoopTransport::SetLimits(LoopTransfers::Limits limits) {
  OnLoop([limits](LoopTransfers* transfers) {
    // A task that runs after Detach gets null and does nothing.
    if (transfers != nullptr) transfers->SetLimits(limits);
  });
}

bool LoopTransport::OnLoop(std::function<void(LoopTransfers*)> start) {
  std::lock_guard lock(mutex_);
  // On the loop's own thread a blocking wait would stall the loop that has to finish the transfer,
  // so the caller is told to do the work itself.
  if (io_ == nullptr || io_->get_executor().running_in_this_thread()) return false;
  // Queued, never run here: the lock guards whether the loop is there, not the task.
  asio::post(*io_, [this, start = std::move(start)] { start(transfers_.get()); });
  return true;
}

TransferResult LoopTransport::Perform(const HttpTransfer& transfer, const CallContext& context) {
  // Owned by the task and the transfer's completion: should the loop drop both unrun, the
  // caller wakes to a broken promise.
  auto promise = std::make_shared<std::promise<TransferResult>>();
  std::future<TransferResult> future = promise->get_future();
  // transfer and context are captured by reference. Perform does not return before the future is
  // settled, so they remain valid.
  const bool queued = OnLoop([&transfer, &context, promise](LoopTransfers* transfers) {
    if (transfers == nullptr) return promise->set_value(Cancelled());
    transfers->Start(transfer, context,
                     [promise](TransferResult result) { promise->set_value(std::move(result)); });
  });
  // Perform gives up its own share, which leaves the promise held only by the task and the
  // completion, the condition for the broken-promise wake-up.
  promise.reset();
  TransferResult result =
      queued ? Await(future, Cancelled()) : PerformCurlTransfer(transfer, context);
  Tell(context, result);
  return result;
}

std::vector<TransferResult> LoopTransport::PerformAll(const std::vector<HttpTransfer>& transfers,
                                                      const std::vector<CallContext>& contexts) {
  // Owned as Perform's is.
  auto promise = std::make_shared<std::promise<std::vector<TransferResult>>>();
  std::future<std::vector<TransferResult>> future = promise->get_future();
  const bool queued = OnLoop([&transfers, &contexts, promise](LoopTransfers* loop) {
    if (loop == nullptr) {
      // With no loop at run time, each transfer gets a Cancelled result.
      return promise->set_value(std::vector<TransferResult>(transfers.size(), Cancelled()));
    }
    StartAll(*loop, transfers, contexts, [promise](std::vector<TransferResult> results) {
      promise->set_value(std::move(results));
    });
  });
  promise.reset();
  std::vector<TransferResult> results =
      queued ? Await(future, std::vector<TransferResult>(transfers.size(), Cancelled()))
             : PerformCurlTransfers(transfers, contexts);
  // results has one entry per transfer on every path, and each is reported with the context of the
  // same index.
  for (size_t i = 0; i < results.size(); ++i) Tell(contexts[i], results[i]);
  return results;
}

LoopTransfers* LoopTransport::OnThisLoop() {
  std::lock_guard lock(mutex_);
  return io_ != nullptr && io_->get_executor().running_in_this_thread() ? transfers_.get()
                                                                        : nullptr;
}

asio::awaitable<TransferResult> LoopTransport::Transfer(const HttpTransfer& transfer,
                                                        const CallContext& context) {
  LoopTransfers* loop = OnThisLoop();
  // Off the loop's thread this blocks the current thread in Perform, which also does the
  // reporting.
  if (loop == nullptr) co_return Perform(transfer, context);
  TransferResult result =
      co_await asio::async_initiate<const asio::use_awaitable_t<>, void(TransferResult)>(
          [&](auto handler) {
            // The coroutine's handler moves only; the transfers' completion is copied.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            loop->Start(transfer, context,
                        [shared](TransferResult result) { (*shared)(std::move(result)); });
          },
          asio::use_awaitable);
  // Only the on-loop path reports here, because Perform already reports on the other path.
  Tell(context, result);
  co_return result;
}

asio::awaitable<std::vector<TransferResult>> LoopTransport::TransferAll(
    const std::vector<HttpTransfer>& transfers, const std::vector<CallContext>& contexts) {
  LoopTransfers* loop = OnThisLoop();
  // As in Transfer, PerformAll blocks and reports.
  if (loop == nullptr) co_return PerformAll(transfers, contexts);
  std::vector<TransferResult> results =
      co_await asio::async_initiate<const asio::use_awaitable_t<>,
                                    void(std::vector<TransferResult>)>(
          [&](auto handler) {
            // The coroutine's handler moves only; the gathering's completion is copied.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            StartAll(*loop, transfers, contexts, [shared](std::vector<TransferResult> results) {
              (*shared)(std::move(results));
            });
          },
          asio::use_awaitable);
  for (size_t i = 0; i < results.size(); ++i) Tell(contexts[i], results[i]);
  co_return results;
}

void LoopTransport::Tell(const CallContext& context, const TransferResult& result) const {
  // Without a listener, results are not reported anywhere.
  if (listener_) listener_(context.service, result.outcome, result.status, result.seconds);
}

}  // namespace qf
