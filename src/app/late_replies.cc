#include "app/late_replies.h"

#include "app/program_actions.h"
#include "text/code_page.h"

namespace qf {

bool LateReplies::Enabled(const ServiceSettings& settings) {
  return WeChatApi::HasKeys(settings) && settings.Get("late_replies") != "0";
}

bool LateReplies::Send(const InboundMessage& message, const Answer& answer, CallBudget& budget) {
  if (answer.content.empty()) return false;
  // The text as WeChat shows it: raw UTF-8, since it shows "\uXXXX" escapes as they are.
  return Post("/cgi-bin/message/custom/send", "late reply",
              {{"touser", ToUtf8(message.fromUserName)},
               {"msgtype", "text"},
               {"text", {{"content", ToUtf8(answer.content)}}}},
              budget);
}

bool LateReplies::ShowTyping(const InboundMessage& message, CallBudget& budget) {
  return Post("/cgi-bin/message/custom/typing", "typing",
              {{"touser", ToUtf8(message.fromUserName)}, {"command", "Typing"}}, budget);
}

bool LateReplies::Post(std::string_view path, std::string_view purpose, const WeChatApi::Json& body,
                       CallBudget& budget) {
  const ServiceSettings settings = settings_();
  if (!Enabled(settings)) return false;
  BudgetScope scope(budget);
  const CallContext call{&transport_, &scope.cancellation(), "wechat_api", settings.VerifyTls()};
  const WeChatApi::Json answer =
      api_.Call(settings, call, path,
                body.dump(-1, ' ', false, WeChatApi::Json::error_handler_t::replace), purpose);
  return answer.is_object() && WeChatApi::ErrorCode(answer) == 0;
}

}  // namespace qf
