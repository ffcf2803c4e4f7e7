/*
 * Runs one request through routing, admission, opening and deciding, and yields either a finished
 * Answer or a ServiceCall, together with the sealing its reply needs. DecideRequest routes and
 * admits the request, then hands it to DecideAdmitted. A verification is answered there, retrying
 * with previous Tokens. A message is opened, its query checked against the record of signed
 * queries, the observer told, and then an operator command or the dispatch decision is chosen.
 * HandleRequest does the same without a query record, completes any service call on the calling
 * thread, and builds the response bytes.
 */
#include "callback/request_path.h"

#include "callback/reply_sealing.h"
#include "callback/request_admission.h"
#include "callback/request_opening.h"

namespace qf {
namespace {

// The current Token is tried first. When it gives no echo, each previous Token still accepted at
// `now` is tried in turn. The first echo wins and sets previousKeys. If none echoes, the current
// Token's empty reply stands.
Decision Verify(std::string_view requestText, const EndpointSettings& settings, std::time_t now) {
  Decision decision{AnswerVerification(requestText, settings.admission.token), std::nullopt, {}};
  if (decision.answer->outcome == Outcome::kEcho) return decision;
  for (const AccountKeys& previous : PreviousKeys(settings.admission, now)) {
    // A previous set with the same Token would check the same signature again, so retrying it
    // could not change the answer.
    if (previous.token == settings.admission.token) continue;  // only the key changed
    Answer again = AnswerVerification(requestText, previous.token);
    if (again.outcome == Outcome::kEcho) {
      decision.answer = std::move(again);
      decision.previousKeys = true;
      break;
    }
  }
  return decision;
}

// Whether a request whose signature verified may be answered under its query: with signatures
// checked, a query seen before must come with the same request.
bool FreshQuery(std::string_view requestText, Route route, const EndpointSettings& settings,
                SignedQueries* queries, std::time_t now) {
  // A verification always counts as signed; a message counts as signed only when checkSignature is
  // on. An unsigned query, or a null record (as HandleRequest passes), is admitted without
  // consulting the record.
  const bool signed_ = route == Route::kVerification || settings.admission.checkSignature;
  return queries == nullptr || !signed_ ||
         queries->Admit(requestText, settings.admission.maxClockSkew, now);
}

// The kind follows the route, so the access log can still tell a refused verification from a
// refused message.
Decision Refused(Route route, Outcome why) {
  const Kind kind = route == Route::kVerification ? Kind::kVerification : Kind::kMessage;
  return {Answer{Text(), false, kind, why}, std::nullopt, {}};
}

Decision DecideAdmitted(std::string_view requestText, Route route, std::string_view clientAddress,
                        const EndpointSettings& settings, const RequestContext& context) {
  EndpointObserver* const events = context.events;
  const std::time_t now = context.now;
  if (route == Route::kVerification) {
    Decision decision = Verify(requestText, settings, now);
    // Only an echo is checked against the record. A verification that failed already has its empty
    // reply and goes straight on to the observer.
    if (decision.answer->outcome == Outcome::kEcho &&
        !FreshQuery(requestText, route, settings, context.queries, now)) {
      return Refused(route, Outcome::kReplayedQuery);
    }
    if (events != nullptr) events->OnRawRequest(requestText);
    return decision;
  }
  // Opening comes before the freshness check because the record is only for queries whose
  // signature verified.
  OpenedRequest opened = OpenMessage(requestText, clientAddress, settings, now);
  // What WeChat did not sign is not shown either: it gets the empty reply and nothing else.
  if (!opened.genuine) return Refused(route, opened.why);
  if (!FreshQuery(requestText, route, settings, context.queries, now)) {
    return Refused(route, Outcome::kReplayedQuery);
  }
  if (events != nullptr) events->OnRawRequest(requestText);
  // With no message, kNoReply (no body, or no message document) is logged as kNoMessage; any other
  // reason is logged as a message with that outcome.
  if (!opened.message) {
    const bool noMessage = opened.why == Outcome::kNoReply;
    return {Answer{Text(), false, noMessage ? Kind::kNoMessage : Kind::kMessage, opened.why},
            std::nullopt,
            {}};
  }
  if (events != nullptr) events->OnMessage(opened.message->content);
  // A command may be obeyed when the body was signed (safe mode), or the signed query was checked
  // against the clock, so that an old delivery replayed does not count.
  const bool trusted = opened.sealing.encrypted || (settings.admission.checkSignature &&
                                                    settings.admission.maxClockSkew.count() > 0);
  // For example, plain mode with checkSignature on and maxClockSkew of zero seconds gives trusted
  // false: the query is signed, but its timestamp is not bounded.
  if (std::optional<OperatorCommand> command =
          OperatorCommandIn(*opened.message, settings.dispatch.operators, trusted)) {
    // The call carries the opening's sealing and previousKeys, so the command's reply leaves under
    // the keys that opened the request.
    Decision decision{std::nullopt, ServiceCall{*opened.message, CommandCall{std::move(*command)}},
                      std::move(opened.sealing)};
    decision.previousKeys = opened.previousKeys;
    return decision;
  }
  // Decide sees only the settings and the message, so its sealing is replaced by the one the
  // opening chose.
  Decision decision = Decide(settings, *opened.message);
  decision.sealing = std::move(opened.sealing);
  decision.previousKeys = opened.previousKeys;
  return decision;
}

}  // namespace

Decision DecideRequest(std::string_view requestText, std::string_view clientAddress,
                       const EndpointSettings& settings, const RequestContext& context) {
  const Route route = RouteRequest(requestText);
  const Admission admission =
      AdmitRequest(requestText, route, clientAddress, settings, context.now);
  // A refused request never reaches opening or the observer. unlistedAddress is copied only onto
  // decisions that passed admission.
  if (admission.refused) return Refused(route, *admission.refused);
  Decision decision = DecideAdmitted(requestText, route, clientAddress, settings, context);
  decision.unlistedAddress = admission.unlistedAddress;
  return decision;
}

HandledRequest HandleRequest(std::string_view requestText, std::string_view clientAddress,
                             const EndpointSettings& settings, MessageActions& actions,
                             EndpointObserver* events, std::time_t now) {
  // No query record is passed here, so a repeated query is not refused on this path.
  Decision decision = DecideRequest(requestText, clientAddress, settings, {events, nullptr, now});
  if (!decision.answer) {
    // The budget ends at the clock's largest time point, so the service call gets no practical
    // deadline.
    CallBudget budget(CallBudget::Clock::time_point::max());
    decision.answer = Complete(*decision.call, actions, budget);
  }
  const Answer& answer = *decision.answer;
  return {BuildResponse(answer, decision.sealing, now), answer.kind, answer.outcome};
}

}  // namespace qf
