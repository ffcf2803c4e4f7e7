#include "callback/request_path.h"

#include "callback/reply_sealing.h"
#include "callback/request_opening.h"

namespace qf {

Decision DecideRequest(std::string_view requestText, std::string_view clientAddress,
                       const EndpointSettings& settings, EndpointEvents* events) {
  if (RouteRequest(requestText) == Route::kVerification) {
    return {AnswerVerification(requestText, settings), std::nullopt};
  }
  const std::optional<InboundMessage> message = OpenMessage(requestText, clientAddress, settings);
  if (!message) return {Answer{Text(), false, "no message", "no reply"}, std::nullopt};
  if (events != nullptr) events->OnMessage(message->content);
  return Decide(settings, *message);
}

Answer AnswerRequest(std::string_view requestText, std::string_view clientAddress,
                     const EndpointSettings& settings, MessageActions& actions,
                     EndpointEvents* events) {
  Decision decision = DecideRequest(requestText, clientAddress, settings, events);
  if (decision.answer) return std::move(*decision.answer);
  return Complete(*decision.call, actions);
}

HandledRequest HandleRequest(std::string_view requestText, std::string_view clientAddress,
                             const EndpointSettings& settings, MessageActions& actions,
                             EndpointEvents* events, std::time_t now) {
  const Answer answer = AnswerRequest(requestText, clientAddress, settings, actions, events);
  return {BuildResponse(answer, now), answer.kind, answer.sent};
}

}  // namespace qf
