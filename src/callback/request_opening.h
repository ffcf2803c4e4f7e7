// The first stages after a request is assembled: route it (verification or message), answer a
// verification, and open a message: find its body and read the envelope. Pure functions of the
// request bytes and the settings; any thread.
#pragma once

#include <optional>
#include <string_view>

#include "callback/answer.h"
#include "callback/message_dispatch.h"
#include "callback/message_envelope.h"

namespace qf {

enum class Route { kVerification, kMessage };

// Only the request line can ask for verification: a message that merely mentions "echostr" is
// a message like any other.
Route RouteRequest(std::string_view requestText);

// The echo when the request line's signature matches the token; the empty reply otherwise.
Answer AnswerVerification(std::string_view requestText, const EndpointSettings& settings);

// The message a request carries: its body (what follows the first blank line, up to a second
// one), read as UTF-8 and starting "<xml>". Nothing for a request without such a body.
std::optional<InboundMessage> OpenMessage(std::string_view requestText,
                                          std::string_view clientAddress,
                                          const EndpointSettings& settings);

}  // namespace qf
