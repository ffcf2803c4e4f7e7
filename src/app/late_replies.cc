#include "app/late_replies.h"

#include "app/program_actions.h"
#include "text/code_page.h"

namespace qf {

bool LateReplies::Enabled(const ServiceSettings& settings) {
  return WeChatApi::HasKeys(settings) && settings.Get("late_replies") != "0";
}

bool LateReplies::Send(const InboundMessage& message, const Answer& answer, CallBudget& budget) {
  const ServiceSettings settings = settings_();
  if (!Enabled(settings) || answer.content.empty()) return false;
  BudgetScope scope(budget);
  const CallContext call{&transport_, &scope.cancellation(), "wechat_api", settings.VerifyTls()};
  // The text as WeChat shows it: raw UTF-8, since it shows "\uXXXX" escapes as they are.
  const WeChatApi::Json body = {{"touser", ToUtf8(message.fromUserName)},
                                {"msgtype", "text"},
                                {"text", {{"content", ToUtf8(answer.content)}}}};
  const std::string json = body.dump(-1, ' ', false, WeChatApi::Json::error_handler_t::replace);
  const WeChatApi::Json sent =
      api_.Call(settings, call, "/cgi-bin/message/custom/send", json, "late reply");
  return sent.is_object() && WeChatApi::ErrorCode(sent) == 0;
}

bool LateReplies::ShowTyping(const InboundMessage& message, CallBudget& budget) {
  const ServiceSettings settings = settings_();
  if (!Enabled(settings)) return false;
  BudgetScope scope(budget);
  const CallContext call{&transport_, &scope.cancellation(), "wechat_api", settings.VerifyTls()};
  const WeChatApi::Json body = {{"touser", ToUtf8(message.fromUserName)}, {"command", "Typing"}};
  const WeChatApi::Json answer =
      api_.Call(settings, call, "/cgi-bin/message/custom/typing",
                body.dump(-1, ' ', false, WeChatApi::Json::error_handler_t::replace), "typing");
  return answer.is_object() && WeChatApi::ErrorCode(answer) == 0;
}

}  // namespace qf
