#include "callback/request_path.h"

#include "callback/reply_sealing.h"
#include "callback/request_opening.h"

namespace qf {

Decision DecideRequest(std::string_view requestText, std::string_view clientAddress,
                       const EndpointSettings& settings, EndpointEvents* events) {
  if (RouteRequest(requestText) == Route::kVerification) {
    if (events != nullptr) events->OnRawRequest(requestText);
    return {AnswerVerification(requestText, settings), std::nullopt};
  }
  OpenedRequest opened = OpenMessage(requestText, clientAddress, settings);
  // What WeChat did not sign is not shown either: it gets the empty reply and nothing else.
  if (!opened.genuine) return {Answer{Text(), false, "message", opened.why, {}}, std::nullopt};
  if (events != nullptr) events->OnRawRequest(requestText);
  if (!opened.message) {
    const bool noMessage = opened.why == kNoMessage;
    return {Answer{Text(),
                   false,
                   noMessage ? kNoMessage : "message",
                   noMessage ? "no reply" : opened.why,
                   {}},
            std::nullopt};
  }
  if (events != nullptr) events->OnMessage(opened.message->content);
  Decision decision = Decide(settings, *opened.message);
  if (decision.answer) decision.answer->sealing = std::move(opened.sealing);
  if (decision.call) decision.call->sealing = std::move(opened.sealing);
  return decision;
}

Answer AnswerRequest(std::string_view requestText, std::string_view clientAddress,
                     const EndpointSettings& settings, MessageActions& actions,
                     EndpointEvents* events) {
  Decision decision = DecideRequest(requestText, clientAddress, settings, events);
  if (decision.answer) return std::move(*decision.answer);
  CallBudget budget(CallBudget::Clock::time_point::max());
  return Complete(*decision.call, actions, budget);
}

HandledRequest HandleRequest(std::string_view requestText, std::string_view clientAddress,
                             const EndpointSettings& settings, MessageActions& actions,
                             EndpointEvents* events, std::time_t now) {
  const Answer answer = AnswerRequest(requestText, clientAddress, settings, actions, events);
  return {BuildResponse(answer, now), answer.kind, answer.sent};
}

}  // namespace qf
