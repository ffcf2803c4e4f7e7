// One transfer's libcurl easy handle with every option set from an HttpTransfer and its call's
// context, and what it collects: the request's lines exactly as the transfer says
// (net/curl_transfer.h), the time-outs bounded by the context's deadline, the answer's head and
// body gathered. Whoever drives the handle (curl_easy_perform, a multi handle) calls Finish
// with libcurl's result. One thread at a time.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_transfer.h"

namespace qf {

struct CallContext;

class PreparedTransfer {
 public:
  // Who opens and closes the transfer's sockets: the context's cancellation, so that cancelling
  // shuts them down from any thread (a handle performed on a thread of its own), or whoever
  // drives the handle (a loop, which cancels by taking the handle out).
  enum class Sockets { kCancellation, kDriver };

  // The transfer (its body) must outlive the handle.
  PreparedTransfer(const HttpTransfer& transfer, const CallContext& context,
                   Sockets sockets = Sockets::kCancellation);
  PreparedTransfer(const PreparedTransfer&) = delete;
  PreparedTransfer& operator=(const PreparedTransfer&) = delete;

  // Null when the transfer failed before it began (Failed says why).
  CURL* handle() const { return handle_.get(); }
  // The result once libcurl has finished with `code`.
  TransferResult Finish(CURLcode code);
  TransferResult Failed() { return std::move(result_); }

  struct Receiver {
    CURL* curl;
    Bytes currentHead;
    TransferResult* result;
  };

 private:
  struct EasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  TransferResult result_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Receiver receiver_{nullptr, Bytes(), &result_};
  std::unique_ptr<CURL, EasyCleanup> handle_;
  std::unique_ptr<curl_slist, ListCleanup> lines_;
  std::unique_ptr<curl_slist, ListCleanup> proxyLines_;
  const Bytes* body_ = nullptr;
};

}  // namespace qf
