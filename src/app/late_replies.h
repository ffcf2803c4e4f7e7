// Late replies: an answer that missed WeChat's last delivery goes to the follower as a
// customer-service message through WeChat's API, with the account's access token.
//
// Any thread (the endpoint calls it on a worker); every request it makes is bounded by the
// message's budget. WeChat's errcode and errmsg are logged as they come (45015: outside the
// 48-hour window; 45047: over the limit; 40164: this server's address is not on the account's
// IP allow-list); never the follower's id or text. What WeChat answers is sorted
// (app/late_reply_state.h): an account that may not send, or a spent quota, turns late replies
// off for a while, said once in the log, and no request is made meanwhile; a transient failure
// gets one more try 1 to 2 s later, within the budget.
#pragma once

#include <functional>

#include "app/late_reply_state.h"
#include "app/service_settings.h"
#include "app/wechat_api.h"
#include "callback/answer.h"
#include "callback/call_budget.h"
#include "callback/message_envelope.h"
#include "cluster/late_reply_share.h"
#include "delivery/late_send.h"
#include "net/transport.h"

namespace qf {

class LateReplies {
 public:
  // `api`, `transport` and `share` (when given: where the instances share that WeChat refuses
  // late replies for the account) must outlive it.
  LateReplies(std::function<ServiceSettings()> settings, WeChatApi& api, Transport& transport,
              LateReplyShare* share = nullptr)
      : settings_(std::move(settings)), api_(api), transport_(transport), share_(share) {}

  // Whether `settings` allow late replies: the AppID and AppSecret set, and late replies on.
  static bool Enabled(const ServiceSettings& settings);

  // Whether WeChat takes them for the account now, as its answers showed.
  LateReplyState& state() { return state_; }
  // Learns what another instance heard from WeChat (on the program's own thread: it may wait
  // for Redis).
  void Refresh();
  // The settings were reloaded: an account refused for its setup is tried again, by every
  // instance.
  void SettingsReloaded();

  // Sends the text of `answer` to the sender of `message`: kSent when WeChat took it,
  // kUnavailable when late replies are off or WeChat refuses them for the account now. A token
  // that WeChat refuses as invalid or expired (40001, 40014, 42001) is fetched once more and the
  // message sent once more.
  LateSend Send(const InboundMessage& message, const Answer& answer, CallBudget& budget);

  // Shows WeChat's typing indicator to the sender of `message` (POST
  // /cgi-bin/message/custom/typing), so that the follower sees an answer is coming. True when
  // WeChat took it.
  bool ShowTyping(const InboundMessage& message, CallBudget& budget);

 private:
  // Posts `body` to `path` of WeChat's API when late replies are on and WeChat takes them now.
  // `tryAgain`: a transient failure gets one more try.
  LateSend Post(std::string_view path, std::string_view purpose, const WeChatApi::Json& body,
                CallBudget& budget, bool tryAgain);
  // Waits 1 to 2 s before the second try; false when the budget has no room for it.
  static bool WaitToTryAgain(CallBudget& budget);

  const std::function<ServiceSettings()> settings_;
  WeChatApi& api_;
  Transport& transport_;
  LateReplyShare* const share_;
  LateReplyState state_;
};

}  // namespace qf
