// A loopback stand-in for WeChat's API: the stable access token, customer-service messages, the
// typing indicator and the callback addresses. Counts token fetches and list fetches, records every
// message with the token it came with, and answers a send with the error codes queued for it first.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_http_server.h"

namespace qf::testing {

class WeChatApiFake {
 public:
  WeChatApiFake() {
    server_.OnOther([this](const std::string& request) { return Answer(request); });
  }

  std::string Base() const { return server_.Url(""); }

  struct Sent {
    std::string token;
    std::string body;
  };

  int TokenFetches() const { return tokenFetches_; }
  std::vector<std::string> TokenRequests() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
  }
  std::vector<Sent> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  // The error codes the next sends get, in order; then sends succeed.
  void FailSends(std::deque<long> errcodes) {
    std::lock_guard lock(mutex_);
    sendErrors_ = std::move(errcodes);
  }
  // The bodies of the typing indicators shown.
  std::vector<std::string> Typings() const {
    std::lock_guard lock(mutex_);
    return typings_;
  }
  // The JSON the list of callback addresses is answered with.
  void SetCallbackIps(std::string json) {
    std::lock_guard lock(mutex_);
    callbackIps_ = std::move(json);
  }
  int CallbackIpFetches() const { return callbackIpFetches_; }
  void SetTokenLifetime(std::chrono::seconds lifetime) { lifetime_ = lifetime.count(); }
  void SetTokenDelay(std::chrono::milliseconds delay) { tokenDelay_ = delay.count(); }
  // Every token fetch from now on is refused with `errcode` (0: tokens are given again).
  void RefuseTokens(long errcode) { tokenRefusal_ = errcode; }
  // Every send and typing indicator from now on is refused with `errcode`, as for an account
  // that may not send them (0: taken again).
  void RefuseAccount(long errcode) { accountRefusal_ = errcode; }

 private:
  CannedResponse Answer(const std::string& request) {
    // A client that went away before its request was whole (one cancelled at the program's end)
    // leaves a request without a blank line.
    const size_t blank = request.find("\r\n\r\n");
    const std::string body = blank == std::string::npos ? "" : request.substr(blank + 4);
    if (request.starts_with("POST /cgi-bin/stable_token ")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(tokenDelay_.load()));
      const int n = ++tokenFetches_;
      if (const long refusal = tokenRefusal_.load(); refusal != 0) {
        return Json("{\"errcode\":" + std::to_string(refusal) + ",\"errmsg\":\"refused\"}");
      }
      std::lock_guard lock(mutex_);
      tokenRequests_.push_back(body);
      return Json("{\"access_token\":\"TOKEN" + std::to_string(n) +
                  "\",\"expires_in\":" + std::to_string(lifetime_.load()) + "}");
    }
    const std::string sendPath = "POST /cgi-bin/message/custom/send?access_token=";
    if (request.starts_with(sendPath)) {
      const size_t start = sendPath.size();
      const std::string token = request.substr(start, request.find(' ', start) - start);
      std::lock_guard lock(mutex_);
      messages_.push_back({token, body});
      if (const long refusal = accountRefusal_.load(); refusal != 0) return Refusal(refusal);
      if (!sendErrors_.empty()) {
        const long errcode = sendErrors_.front();
        sendErrors_.pop_front();
        return Json("{\"errcode\":" + std::to_string(errcode) + ",\"errmsg\":\"refused\"}");
      }
      return Json("{\"errcode\":0,\"errmsg\":\"ok\"}");
    }
    if (request.starts_with("POST /cgi-bin/message/custom/typing?access_token=")) {
      std::lock_guard lock(mutex_);
      typings_.push_back(body);
      if (const long refusal = accountRefusal_.load(); refusal != 0) return Refusal(refusal);
      return Json("{\"errcode\":0,\"errmsg\":\"ok\"}");
    }
    if (request.starts_with("GET /cgi-bin/getcallbackip?access_token=")) {
      ++callbackIpFetches_;
      std::lock_guard lock(mutex_);
      return Json(callbackIps_);
    }
    return HttpResponse("HTTP/1.1 404 Not Found", {}, "");
  }

  static CannedResponse Refusal(long errcode) {
    return Json("{\"errcode\":" + std::to_string(errcode) + ",\"errmsg\":\"refused\"}");
  }
  static CannedResponse Json(const std::string& body) {
    return HttpResponse("HTTP/1.1 200 OK", {"Content-Type: application/json"}, body);
  }

  mutable std::mutex mutex_;
  std::vector<std::string> tokenRequests_;  // guarded by mutex_
  std::vector<Sent> messages_;              // guarded by mutex_
  std::vector<std::string> typings_;        // guarded by mutex_
  std::deque<long> sendErrors_;             // guarded by mutex_
  std::string callbackIps_ = R"({"ip_list":["101.226.62.77","101.226.103.0/25"]})";  // likewise
  std::atomic<int> callbackIpFetches_{0};
  std::atomic<int> tokenFetches_{0};
  std::atomic<long> lifetime_{7200};
  std::atomic<long> tokenDelay_{0};
  std::atomic<long> tokenRefusal_{0};
  std::atomic<long> accountRefusal_{0};
  FakeHttpServer server_;  // last: it stops answering before the state above goes
};

}  // namespace qf::testing
