/*
 * Runs transfers through the libcurl helpers and reports each end to the optional listener on the
 * performing thread. PerformAll reports by index, pairing each result with the context at the same
 * position.
 */
#include "net/transport.h"

#include "net/curl_transfer.h"

namespace qf {

void CurlTransport::Tell(const CallContext& context, const TransferResult& result) const {
  // An empty listener is skipped.
  if (listener_) listener_(context.service, result.outcome, result.status, result.seconds);
}

TransferResult CurlTransport::Perform(const HttpTransfer& transfer, const CallContext& context) {
  TransferResult result = PerformCurlTransfer(transfer, context);
  Tell(context, result);
  return result;
}

std::vector<TransferResult> CurlTransport::PerformAll(const std::vector<HttpTransfer>& transfers,
                                                      const std::vector<CallContext>& contexts) {
  std::vector<TransferResult> results = PerformCurlTransfers(transfers, contexts);
  for (size_t i = 0; i < results.size(); ++i) Tell(contexts[i], results[i]);
  return results;
}

}  // namespace qf
