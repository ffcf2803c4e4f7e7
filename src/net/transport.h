// The seam every outside request passes: the movie search, the coupon lookup and the late replies
// hand their transfers to a Transport with the call's context, and learn how each ended.
//
// The context says who asks and within what: the work's cancellation (its deadline and whether it
// was abandoned), the key of the service asked (as the settings name it; the metrics count by
// it), and whether HTTPS certificates are checked (the settings' verify_tls). Nothing about a
// transfer comes from a global or the calling thread.
//
// Threads: a Transport is used from several threads at once; each Perform performs on the calling
// thread. Its coroutine forms (Transfer, TransferAll) let a flow wait on a loop instead: a
// transport that can make transfers there without blocking it (net/loop_transport.h) does so when
// the flow runs on that loop; any other performs them on the calling thread, as Perform does.
// Tests give a scripted transport where a socket server is not the point.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "net/http_transfer.h"
#include "net/transfer_cancellation.h"

namespace qf {

class Transport;

struct CallContext {
  Transport* transport = nullptr;                // required to make a request
  TransferCancellation* cancellation = nullptr;  // none: no deadline, never cancelled
  std::string_view service = "other";            // the key in `services` of what is asked
  bool verifyTls = true;

  // The same call, asking another service.
  CallContext For(std::string_view key) const {
    CallContext context = *this;
    context.service = key;
    return context;
  }
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual TransferResult Perform(const HttpTransfer& transfer, const CallContext& context) = 0;
  // Every transfer at once, each under its own context (one per transfer); the results in the
  // same order.
  virtual std::vector<TransferResult> PerformAll(const std::vector<HttpTransfer>& transfers,
                                                 const std::vector<CallContext>& contexts) = 0;

  // Perform and PerformAll as coroutines; the arguments must outlive the co_await.
  virtual asio::awaitable<TransferResult> Transfer(const HttpTransfer& transfer,
                                                   const CallContext& context) {
    co_return Perform(transfer, context);
  }
  virtual asio::awaitable<std::vector<TransferResult>> TransferAll(
      const std::vector<HttpTransfer>& transfers, const std::vector<CallContext>& contexts) {
    co_return PerformAll(transfers, contexts);
  }
};

// libcurl's transport (net/curl_transfer.h). `listener`, when given, is told of every transfer
// that ended, on the thread that made it: the service asked, the outcome, the status (0 without
// an answer) and the seconds it took.
class CurlTransport : public Transport {
 public:
  using Listener = std::function<void(std::string_view service, TransferOutcome outcome,
                                      long status, double seconds)>;

  explicit CurlTransport(Listener listener = {}) : listener_(std::move(listener)) {}

  TransferResult Perform(const HttpTransfer& transfer, const CallContext& context) override;
  std::vector<TransferResult> PerformAll(const std::vector<HttpTransfer>& transfers,
                                         const std::vector<CallContext>& contexts) override;

 private:
  void Tell(const CallContext& context, const TransferResult& result) const;

  const Listener listener_;
};

}  // namespace qf
