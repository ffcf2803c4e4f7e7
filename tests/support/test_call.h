// Calls through libcurl's transport for tests whose stand-ins are loopback servers: no deadline
// but the cancellation given, certificates checked unless told otherwise.
#pragma once

#include <vector>

#include "net/transport.h"

namespace qf::testing {

inline CallContext TestCall(TransferCancellation* cancellation = nullptr, bool verifyTls = true) {
  static CurlTransport transport;
  return {&transport, cancellation, "test", verifyTls};
}

// One call per request of a batch.
inline std::vector<CallContext> TestCalls(size_t count) {
  return std::vector<CallContext>(count, TestCall());
}

}  // namespace qf::testing
