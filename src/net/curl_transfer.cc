/*
 * Performs HTTP transfers on the calling thread with libcurl: one alone through the easy
 * interface, several together through a multi handle polled until none is running.
 * PreparedTransfer builds each handle from its transfer and context and turns libcurl's end code
 * into a TransferResult (Finish), or gives the result of a handle it could not build (Failed). In
 * the batch each handle is removed from the multi before its result is read, and any left
 * unfinished when driving stops is ended as CURLE_FAILED_INIT.
 */
#include "net/curl_transfer.h"

#include <curl/curl.h>

#include <memory>

#include "net/prepared_transfer.h"
#include "net/transport.h"

namespace qf {
namespace {

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

TransferResult PerformCurlTransfer(const HttpTransfer& transfer, const CallContext& context) {
  PreparedTransfer prepared(transfer, context);
  if (prepared.handle() == nullptr) return prepared.Failed();
  return prepared.Finish(curl_easy_perform(prepared.handle()));
}

std::vector<TransferResult> PerformCurlTransfers(const std::vector<HttpTransfer>& transfers,
                                                 const std::vector<CallContext>& contexts) {
  std::vector<TransferResult> results(transfers.size());
  // A single transfer skips the multi handle; contexts must hold one entry per transfer.
  if (transfers.size() == 1) {
    results[0] = PerformCurlTransfer(transfers[0], contexts[0]);
    return results;
  }
  std::vector<std::unique_ptr<PreparedTransfer>> prepared;
  prepared.reserve(transfers.size());
  for (size_t i = 0; i < transfers.size(); ++i) {
    prepared.push_back(std::make_unique<PreparedTransfer>(transfers[i], contexts[i]));
  }
  // Declared after the handles, so that it is cleaned up first and closes its connections while
  // the handles (and the cancellation their sockets are tracked by) are still there.
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  // Marks requests whose result is set, so the message and clean-up loops below skip them.
  std::vector<bool> done(transfers.size(), false);
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i]->handle() == nullptr) {
      results[i] = prepared[i]->Failed();
      done[i] = true;
    } else if (!multi || curl_multi_add_handle(multi.get(), prepared[i]->handle()) != CURLM_OK) {
      results[i].outcome = TransferOutcome::kNoResources;
      done[i] = true;
    }
  }
  int running = 0;
  do {
    // A multi error stops driving; the transfers still unfinished are ended after the loop.
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (size_t i = 0; i < prepared.size(); ++i) {
        // Matched by easy handle among the ones not yet done.
        if (!done[i] && prepared[i]->handle() == message->easy_handle) {
          const CURLcode code = message->data.result;
          curl_multi_remove_handle(multi.get(), prepared[i]->handle());
          results[i] = prepared[i]->Finish(code);
          done[i] = true;
          break;
        }
      }
    }
    // Waits for activity on any transfer, or for libcurl's own timers (time-outs, retries).
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  } while (running > 0);
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (done[i]) continue;
    curl_multi_remove_handle(multi.get(), prepared[i]->handle());
    results[i] = prepared[i]->Finish(CURLE_FAILED_INIT);
  }
  return results;
}

}  // namespace qf
