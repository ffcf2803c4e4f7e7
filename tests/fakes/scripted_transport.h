// A transport that answers from a script instead of the network, for tests where a socket server
// is not the point: each request gets the answer of the longest scripted address prefix it starts
// with (a failed transfer when none), and every request is noted with the service its call named
// and whether its call was cancelled. Any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "net/transport.h"

namespace qf::testing {

class ScriptedTransport : public Transport {
 public:
  struct Asked {
    std::string service;
    std::string url;
    bool cancelled = false;
  };

  void Answer(std::string prefix, long status, std::string body) {
    std::lock_guard lock(mutex_);
    script_[std::move(prefix)] = {status, std::move(body)};
  }

  TransferResult Perform(const HttpTransfer& transfer, const CallContext& context) override {
    std::lock_guard lock(mutex_);
    const bool cancelled = context.cancellation != nullptr && context.cancellation->cancelled();
    asked_.push_back({std::string(context.service), transfer.url, cancelled});
    TransferResult result;
    if (cancelled) {
      result.outcome = TransferOutcome::kCancelled;
      return result;
    }
    const std::pair<long, std::string>* best = nullptr;
    size_t bestLength = 0;
    for (const auto& [prefix, answer] : script_) {
      if (transfer.url.starts_with(prefix) && prefix.size() >= bestLength) {
        best = &answer;
        bestLength = prefix.size();
      }
    }
    if (best == nullptr) {
      result.outcome = TransferOutcome::kFailed;
      return result;
    }
    result.requestSent = true;
    result.headComplete = true;
    result.status = best->first;
    result.headerBlock = "HTTP/1.1 " + std::to_string(best->first) + " Scripted\r\n\r\n";
    result.body = best->second;
    return result;
  }

  std::vector<TransferResult> PerformAll(const std::vector<HttpTransfer>& transfers,
                                         const std::vector<CallContext>& contexts) override {
    std::vector<TransferResult> results;
    for (size_t i = 0; i < transfers.size(); ++i)
      results.push_back(Perform(transfers[i], contexts[i]));
    return results;
  }

  std::vector<Asked> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<long, std::string>> script_;  // guarded by mutex_
  std::vector<Asked> asked_;                                    // guarded by mutex_
};

}  // namespace qf::testing
