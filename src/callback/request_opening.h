// The first stages after a request is assembled: route it (verification or message), answer a
// verification, and open a message: check WeChat's signature, find the body, decrypt it in safe
// mode, and read the envelope. Pure functions of the request bytes and the settings; any thread.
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

// The echo when the request line's signature matches `token`; the empty reply otherwise.
Answer AnswerVerification(std::string_view requestText, const Text& token);

struct OpenedRequest {
  // False when the request's signature does not verify: it gets the empty reply and nothing else
  // happens for it, not even the views.
  bool genuine = true;
  std::optional<InboundMessage> message;
  Sealing sealing;  // how its reply must leave
  // Without a message: why, for the log; kNoReply when it has no body, or its body is no
  // message document.
  Outcome why = Outcome::kNoReply;
  // Signed (and in safe mode sealed) with the previous Token or EncodingAESKey, still accepted.
  bool previousKeys = false;
};

// With `checkSignature` the query's signature must be the Token's, and in safe mode its
// msg_signature the Encrypt text's. A delivery with encrypt_type=aes is decrypted with the
// settings' key (its AppID must be the settings' when that is set) and its reply sealed; without
// a key only its plain fields, if any, are read (compatible mode) and its reply is plain. The
// body is what follows the first blank line, up to a second one, read as UTF-8 XML. What the
// current keys cannot check or open is tried with the previous ones while they are accepted at
// `now` (AdmissionSettings), and its reply is sealed with the keys that opened it.
OpenedRequest OpenMessage(std::string_view requestText, std::string_view clientAddress,
                          const EndpointSettings& settings, std::time_t now);

}  // namespace qf
