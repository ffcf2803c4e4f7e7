// The requesters' batch forms: every request prepared, performed together, then read.
#include <optional>

#include "net/request_halves.h"
#include "net/requesters.h"

namespace qf {
namespace {

// Wraps a preparer that always yields a transfer into the optional shape PrepareBatch tests, so
// such a request is never refused.
std::optional<HttpTransfer> AsOptional(HttpTransfer transfer) { return transfer; }

// The transfers a batch makes: `prepare(url, options)` gives each (or nothing: the request was
// refused before it was sent, and its answer stays the empty one).
struct Batch {
  // The three vectors run in parallel: entry k of each belongs to the same made transfer, and
  // made[k] is that request's index in the caller's vectors.
  std::vector<HttpTransfer> transfers;
  std::vector<CallContext> contexts;
  std::vector<size_t> made;  // which request each transfer is
};

// Walks urls.size() requests, so calls and options must each hold at least that many entries.
// Example: three URLs whose second is refused give transfers for 0 and 2, and made = {0, 2}.
template <typename Prepare>
Batch PrepareBatch(const std::vector<CallContext>& calls, const std::vector<std::string>& urls,
                   std::vector<RequestOptions>& options, Prepare prepare) {
  Batch batch;
  for (size_t i = 0; i < urls.size(); ++i) {
    // `prepare` may change options[i`]; FinishBatch later hands the same entry to `finish`.
    if (std::optional<HttpTransfer> transfer = prepare(urls[i], options[i])) {
      batch.transfers.push_back(std::move(*transfer));
      batch.contexts.push_back(calls[i]);
      batch.made.push_back(i);
    }
  }
  return batch;
}

// Each result read by `finish(result, options)` into the answer of its request.
template <typename Answer, typename Finish>
std::vector<Answer> FinishBatch(size_t count, const Batch& batch,
                                std::vector<TransferResult> results,
                                std::vector<RequestOptions>& options, Finish finish) {
  // One default answer per request; a refused request, or one left without a result, keeps it.
  std::vector<Answer> answers(count);
  // Also bounded by results.size(), so a shorter result list leaves the remaining answers default
  // rather than reading past its end.
  for (size_t k = 0; k < batch.made.size() && k < results.size(); ++k) {
    // made[k] puts the k-th result back at its request's place: with made {0, 2}, result 1 becomes
    // answer 2.
    answers[batch.made[k]] = finish(std::move(results[k]), options[batch.made[k]]);
  }
  return answers;
}

template <typename Answer, typename Prepare, typename Finish>
std::vector<Answer> Performed(const std::vector<CallContext>& calls,
                              const std::vector<std::string>& urls,
                              std::vector<RequestOptions>& options, Prepare prepare,
                              Finish finish) {
  const Batch batch = PrepareBatch(calls, urls, options, prepare);
  // With nothing made the transport is never called, which also keeps contexts[0] from being read
  // on an empty batch.
  if (batch.transfers.empty()) return std::vector<Answer>(urls.size());
  // The first made request's transport performs the whole batch, each transfer still under its own
  // context.
  return FinishBatch<Answer>(
      urls.size(), batch, batch.contexts[0].transport->PerformAll(batch.transfers, batch.contexts),
      options, finish);
}

template <typename Answer, typename Prepare, typename Finish>
asio::awaitable<std::vector<Answer>> Awaited(const std::vector<CallContext>& calls,
                                             const std::vector<std::string>& urls,
                                             std::vector<RequestOptions>& options, Prepare prepare,
                                             Finish finish) {
  // calls, urls and options are references kept in the coroutine frame, so the caller must keep
  // them alive until the awaitable finishes.
  const Batch batch = PrepareBatch(calls, urls, options, prepare);
  if (batch.transfers.empty()) co_return std::vector<Answer>(urls.size());
  co_return FinishBatch<Answer>(
      urls.size(), batch,
      co_await batch.contexts[0].transport->TransferAll(batch.transfers, batch.contexts), options,
      finish);
}

std::optional<HttpTransfer> PrepareObject(const std::string& url, RequestOptions& options) {
  return PrepareObjectRequest(url, options);
}

}  // namespace

std::vector<Bytes> SendObjectRequests(const std::vector<CallContext>& calls,
                                      const std::vector<std::string>& urls,
                                      std::vector<RequestOptions>& options) {
  return Performed<Bytes>(calls, urls, options, PrepareObject, FinishObjectRequest);
}

// Returns Awaited's awaitable without awaiting it; as an Asio awaitable it starts only when
// awaited.
asio::awaitable<std::vector<Bytes>> SendObjectRequestsAsync(const std::vector<CallContext>& calls,
                                                            const std::vector<std::string>& urls,
                                                            std::vector<RequestOptions>& options) {
  return Awaited<Bytes>(calls, urls, options, PrepareObject, FinishObjectRequest);
}

std::vector<Bytes> SendSessionRequests(const std::vector<CallContext>& calls,
                                       const std::vector<std::string>& urls,
                                       std::vector<RequestOptions>& options) {
  // Session requests are never refused: each one's transfer is wrapped by AsOptional.
  return Performed<Bytes>(
      calls, urls, options,
      [](const std::string& url, RequestOptions& o) {
        return AsOptional(PrepareSessionRequest(url, o));
      },
      FinishSessionRequest);
}

std::vector<Text> SendNativeRequests(const std::vector<CallContext>& calls,
                                     const std::vector<std::string>& urls,
                                     std::vector<RequestOptions>& options) {
  return Performed<Text>(calls, urls, options, PrepareNativeRequest, FinishNativeRequest);
}

asio::awaitable<std::vector<Text>> SendNativeRequestsAsync(const std::vector<CallContext>& calls,
                                                           const std::vector<std::string>& urls,
                                                           std::vector<RequestOptions>& options) {
  return Awaited<Text>(calls, urls, options, PrepareNativeRequest, FinishNativeRequest);
}

std::vector<Bytes> ReadUrls(const std::vector<CallContext>& calls,
                            const std::vector<std::string>& urls) {
  // Read URLs take no options, but the shared templates index one per request, so a default entry
  // is made for each.
  std::vector<RequestOptions> unused(urls.size());
  return Performed<Bytes>(
      calls, urls, unused,
      [](const std::string& url, RequestOptions&) { return AsOptional(PrepareReadUrl(url)); },
      [](TransferResult result, RequestOptions&) { return FinishReadUrl(std::move(result)); });
}

}  // namespace qf
