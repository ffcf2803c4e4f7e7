// WeChat's callback addresses for the account (GET /cgi-bin/getcallbackip), fetched when the
// AppID and AppSecret are set: at start, then once every kRefreshEvery, again after kRetryAfter
// when a fetch failed; the last good list is kept. With Redis one instance fetches for all
// (cluster/callback_list_share.h) and the others take its list.
//
// Refresh blocks (the network, Redis) and is called from a thread of its own; Current and
// Version from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/service_settings.h"
#include "app/wechat_api.h"
#include "callback/message_dispatch.h"
#include "cluster/callback_list_share.h"
#include "net/transfer_cancellation.h"
#include "net/transport.h"

namespace qf {

class CallbackAddressList {
 public:
  static constexpr std::chrono::hours kRefreshEvery{24};
  static constexpr std::chrono::minutes kRetryAfter{10};
  // How long one instance may take to fetch before another tries.
  static constexpr std::chrono::seconds kTurnHeld{60};
  // How often an instance without a list looks for the one another instance is fetching.
  static constexpr std::chrono::milliseconds kLookAgainEvery{100};

  // `api`, `transport` and `share` must outlive it; `now` gives Unix time (tests move it).
  CallbackAddressList(
      std::function<ServiceSettings()> settings, WeChatApi& api, Transport& transport,
      CallbackListShare& share,
      std::function<std::time_t()> now = [] { return std::time(nullptr); });

  // Takes a newer list from the other instances, or fetches one when it is due.
  void Refresh();
  // Any thread: a fetch in progress ends at once, and Refresh does nothing from now on.
  void Stop();

  // The list as last fetched; null while none has been.
  std::shared_ptr<const CallbackAddresses> Current() const;
  // Raised each time the list is replaced.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

  // The list's text as it is shared: the fetch time, then an entry a line. Nothing when `text`
  // is not such a list.
  static std::string Encode(const CallbackAddresses& list);
  static std::optional<CallbackAddresses> Decode(const std::string& text);

 private:
  std::optional<CallbackAddresses> Fetch(const ServiceSettings& settings);
  void WaitForOthers(const std::string& appId);
  void Replace(CallbackAddresses list);

  const std::function<ServiceSettings()> settings_;
  WeChatApi& api_;
  Transport& transport_;
  CallbackListShare& share_;
  const std::function<std::time_t()> now_;
  TransferCancellation stopping_;
  std::time_t lastFailure_ = 0;  // Refresh's thread only
  mutable std::mutex mutex_;
  std::shared_ptr<const CallbackAddresses> current_;  // guarded by mutex_
  std::atomic<std::uint64_t> version_{0};
};

}  // namespace qf
