// The decision logic of the endpoint: which answer a message gets.
//
// Decide is pure: the settings and the message in, a finished answer or one service call out; it
// never waits and may run on the I/O thread. Complete asks the service on a worker and turns its
// result into the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "callback/answer.h"
#include "callback/call_budget.h"
#include "callback/endpoint_settings.h"
#include "callback/message_actions.h"
#include "callback/message_envelope.h"
#include "text/text.h"

namespace qf {

Decision Decide(const EndpointSettings& settings, const InboundMessage& message);

// A follower over the limit of work: `tell` as a text reply, or the empty reply when it is empty.
Answer LimitedAnswer(const InboundMessage& message, const Text& tell);

// WeChat's last delivery of `message`, given `text` while its answer is kept for the next text.
Answer PendingAnswer(const InboundMessage& message, const Text& text);
// A text reply to `message` (the answer kept for the follower, a command's answer).
Answer TextAnswer(const InboundMessage& message, const Text& text);

// Any thread; blocks as long as the service takes, within `budget`. A failed service gives the
// empty reply or, for a search that always answers, the heading alone. A command is the
// program's to carry out: here it gets the empty reply.
Answer Complete(const ServiceCall& call, MessageActions& actions, CallBudget& budget);

// What a movie search found for a title: the site first, the catalogue when the site finds
// nothing. Any thread; blocks as Complete does.
struct MovieSearch {
  enum class Result : std::uint8_t {
    kFound,
    kNotFound,  // both services answered, and neither knows the title
    kFailed,    // nothing found, and a service failed: nothing is known of the title
  };
  Result result = Result::kFailed;
  Text list{};
};
MovieSearch SearchMovies(const Text& title, MessageActions& actions, CallBudget& budget);
// What a search found from the site's answer and, when the site found nothing, the catalogue's
// (nullopt: the service failed, or was not asked).
MovieSearch MovieSearchOf(const std::optional<Text>& site, const std::optional<Text>& catalogue);

// The reply to a search message from the list found for its title ("" for none).
Answer SearchReply(const InboundMessage& message, const MovieSearchCall& search, const Text& list);

// What names a message across WeChat's deliveries of it, within its account: the MsgId, or for
// an event its sender, time and event. "" for a message without either.
Text DeliveryKeyOf(const InboundMessage& message);

}  // namespace qf
