// One HTTP exchange over libcurl, with every request line under the caller's control: after the
// request line and libcurl's Host line come exactly `headerLines`, in order, and nothing else but
// the body's framing (Content-Length). libcurl's own Accept, User-Agent, Expect and
// Content-Type lines are suppressed, and no Accept-Encoding is added or decoded.
//
// Each call owns its handles; library-wide initialisation happens once. The call's context
// (net/transport.h) bounds it: its time-out is the smaller of its own and the time left before
// the deadline, certificates are checked as the context says, and once the cancellation is
// cancelled it ends promptly as kCancelled or a broken connection. CurlTransport is the way in.
#pragma once

#include <vector>

#include "net/http_transfer.h"

namespace qf {

struct CallContext;

TransferResult PerformCurlTransfer(const HttpTransfer& transfer, const CallContext& context);

// Performs every transfer at once on the calling thread (libcurl's multi interface), each as
// PerformCurlTransfer would under its own context (one per transfer); the results in the same
// order.
std::vector<TransferResult> PerformCurlTransfers(const std::vector<HttpTransfer>& transfers,
                                                 const std::vector<CallContext>& contexts);

}  // namespace qf
