/*
 * Sends late replies and typing indicators to followers through WeChat's customer-service API, and
 * keeps LateReplyState in step with WeChat's answers. Send and ShowTyping build a JSON body and
 * pass it to Post. Post checks the current settings and the off state, calls the API and sorts the
 * errcode. It then reports the result, turns late replies off (sharing that through the
 * LateReplyShare when one is given), or tries once more. Refresh adopts what another instance
 * stored, and SettingsReloaded clears a shared account refusal once this instance's own is lifted.
 */
#include "app/late_replies.h"

#include <cstdio>
#include <random>
#include <thread>

#include "app/program_actions.h"
#include "text/code_page.h"

namespace qf {

bool LateReplies::Enabled(const ServiceSettings& settings) {
  return WeChatApi::HasKeys(settings) && settings.Get("late_replies") != "0";
}

LateSend LateReplies::Send(const InboundMessage& message, const Answer& answer,
                           CallBudget& budget) {
  // An empty answer is never posted; it counts as a failure, not as unavailable.
  if (answer.content.empty()) return LateSend::kFailed;
  // The text as WeChat shows it: raw UTF-8, since it shows "\uXXXX" escapes as they are.
  return Post("/cgi-bin/message/custom/send", "late reply",
              {{"touser", ToUtf8(message.fromUserName)},
               {"msgtype", "text"},
               {"text", {{"content", ToUtf8(answer.content)}}}},
              budget, true);
}

bool LateReplies::ShowTyping(const InboundMessage& message, CallBudget& budget) {
  return LateSend::kSent == Post("/cgi-bin/message/custom/typing", "typing",
                                 {{"touser", ToUtf8(message.fromUserName)}, {"command", "Typing"}},
                                 budget, false);
}

LateSend LateReplies::Post(std::string_view path, std::string_view purpose,
                           const WeChatApi::Json& body, CallBudget& budget, bool tryAgain) {
  // The settings are read anew on each post, so a reload takes effect from the next message on.
  const ServiceSettings settings = settings_();
  if (!Enabled(settings) || state_.OffAt(LateReplyState::Clock::now())) {
    return LateSend::kUnavailable;
  }
  // Serialised once, with invalid UTF-8 replaced rather than thrown on, and reused by both
  // attempts.
  const std::string text = body.dump(-1, ' ', false, WeChatApi::Json::error_handler_t::replace);
  for (int attempt = 1;; ++attempt) {
    const CallContext call{&transport_, &budget.transfers(), "wechat_api", settings.VerifyTls()};
    const long errcode = WeChatApi::ErrorCode(api_.Call(settings, call, path, text, purpose));
    const LateReplySort sort = SortLateReplyAnswer(errcode);
    switch (sort) {
      case LateReplySort::kTaken:
        return LateSend::kSent;
      case LateReplySort::kAccount:
      case LateReplySort::kQuota:
        // Only the call that turned them off logs and shares it; the shared entry lives for the
        // time left until `until`, so it expires together with the off state.
        if (state_.TurnOff(errcode, sort, LateReplyState::Clock::now())) {
          const auto now = LateReplyState::Clock::now();
          if (const auto off = state_.OffAt(now)) {
            std::fprintf(stderr, "quillfern: %s\n", DescribeOff(*off).c_str());
            if (share_ != nullptr) {
              share_->Store(
                  settings.Get("app_id"), EncodeOff(*off),
                  std::chrono::duration_cast<std::chrono::milliseconds>(off->until - now));
            }
          }
        }
        return LateSend::kUnavailable;
      case LateReplySort::kTransient:
        // Only the first attempt of a Send retries: for example, a 45011 answer sleeps 1 to 2 s
        // and loops once, unless the budget was abandoned or has no room.
        if (tryAgain && attempt == 1 && !budget.abandoned() && WaitToTryAgain(budget)) continue;
        return LateSend::kFailed;
      case LateReplySort::kFollower:
      case LateReplySort::kOther:
        return LateSend::kFailed;
    }
    return LateSend::kFailed;
  }
}

void LateReplies::Refresh() {
  if (share_ == nullptr) return;
  const ServiceSettings settings = settings_();
  if (!Enabled(settings)) return;
  const std::optional<std::string> shared = share_->Load(settings.Get("app_id"));
  if (!shared) return;
  const std::optional<LateReplyState::Off> off = DecodeOff(*shared);
  if (off && state_.Adopt(*off, LateReplyState::Clock::now())) {
    std::fprintf(stderr, "quillfern: %s (as another instance heard)\n", DescribeOff(*off).c_str());
  }
}

void LateReplies::SettingsReloaded() {
  if (!state_.SettingsReloaded() || share_ == nullptr) return;
  const ServiceSettings settings = settings_();
  const std::optional<std::string> shared = share_->Load(settings.Get("app_id"));
  const std::optional<LateReplyState::Off> off = shared ? DecodeOff(*shared) : std::nullopt;
  // Only an account refusal is removed from the share; a shared quota refusal stays until it
  // expires.
  if (off && off->sort == LateReplySort::kAccount) share_->Clear(settings.Get("app_id"));
}

bool LateReplies::WaitToTryAgain(CallBudget& budget) {
  thread_local std::minstd_rand random{std::random_device{}()};
  // With a wait of 1000 to 1999 ms, for example 1500 ms, the retry is given up unless at least 2.5
  // s remain before the budget's deadline.
  const auto wait = std::chrono::milliseconds(1000 + random() % 1000);
  const auto until = CallBudget::Clock::now() + wait;
  // The second try needs a moment of its own after the wait.
  if (until + std::chrono::seconds(1) >= budget.deadline()) return false;
  while (CallBudget::Clock::now() < until) {
    if (budget.abandoned()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace qf
