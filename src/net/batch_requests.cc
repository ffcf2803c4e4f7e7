// The requesters' batch forms: every request prepared, performed together, then read.
#include <optional>

#include "net/request_halves.h"
#include "net/requesters.h"

namespace qf {
namespace {

std::optional<HttpTransfer> AsOptional(HttpTransfer transfer) { return transfer; }

// `prepare(url, options)` gives the transfer to make (or nothing: the request was refused before
// it was sent, and its answer stays the empty one); `finish(result, options)` reads its result.
template <typename Answer, typename Prepare, typename Finish>
std::vector<Answer> Batch(const std::vector<CallContext>& calls,
                          const std::vector<std::string>& urls,
                          std::vector<RequestOptions>& options, Prepare prepare, Finish finish) {
  std::vector<Answer> answers(urls.size());
  std::vector<HttpTransfer> transfers;
  std::vector<CallContext> contexts;
  std::vector<size_t> made;  // which request each transfer is
  for (size_t i = 0; i < urls.size(); ++i) {
    if (std::optional<HttpTransfer> transfer = prepare(urls[i], options[i])) {
      transfers.push_back(std::move(*transfer));
      contexts.push_back(calls[i]);
      made.push_back(i);
    }
  }
  if (transfers.empty()) return answers;
  std::vector<TransferResult> results = contexts[0].transport->PerformAll(transfers, contexts);
  for (size_t k = 0; k < made.size(); ++k) {
    answers[made[k]] = finish(std::move(results[k]), options[made[k]]);
  }
  return answers;
}

}  // namespace

std::vector<Bytes> SendObjectRequests(const std::vector<CallContext>& calls,
                                      const std::vector<std::string>& urls,
                                      std::vector<RequestOptions>& options) {
  return Batch<Bytes>(
      calls, urls, options,
      [](const std::string& url, RequestOptions& o) {
        return AsOptional(PrepareObjectRequest(url, o));
      },
      FinishObjectRequest);
}

std::vector<Bytes> SendSessionRequests(const std::vector<CallContext>& calls,
                                       const std::vector<std::string>& urls,
                                       std::vector<RequestOptions>& options) {
  return Batch<Bytes>(
      calls, urls, options,
      [](const std::string& url, RequestOptions& o) {
        return AsOptional(PrepareSessionRequest(url, o));
      },
      FinishSessionRequest);
}

std::vector<Text> SendNativeRequests(const std::vector<CallContext>& calls,
                                     const std::vector<std::string>& urls,
                                     std::vector<RequestOptions>& options) {
  return Batch<Text>(calls, urls, options, PrepareNativeRequest, FinishNativeRequest);
}

std::vector<Bytes> ReadUrls(const std::vector<CallContext>& calls,
                            const std::vector<std::string>& urls) {
  std::vector<RequestOptions> unused(urls.size());
  return Batch<Bytes>(
      calls, urls, unused,
      [](const std::string& url, RequestOptions&) { return AsOptional(PrepareReadUrl(url)); },
      [](TransferResult result, RequestOptions&) { return FinishReadUrl(std::move(result)); });
}

}  // namespace qf
