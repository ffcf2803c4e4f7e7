// The last stage before the HTTP head: every answer, whichever thread decided it, passes through
// SealAnswer, so whatever a reply must be before it leaves is done in one place.
#pragma once

#include <ctime>
#include <string_view>

#include "callback/answer.h"
#include "text/text.h"

namespace qf {

// The response body for `answer`: a reply document as UTF-8 without the characters XML 1.0
// forbids, in safe mode encrypted and signed with 16 fresh random bytes, a fresh nonce and `now`;
// the verification echo as it came; nothing for the empty reply (in safe mode too). Any thread.
Bytes SealAnswer(const Answer& answer, const Sealing& sealing, std::time_t now);

// `utf8` without U+0000..U+001F (tab, LF and CR excepted), U+FFFE and U+FFFF, which a follower's
// text may hold and which would make the reply not well-formed.
Bytes DropXmlForbiddenCharacters(std::string_view utf8);

// The response head (callback/message_envelope.h) and the sealed body.
Bytes BuildResponse(const Answer& answer, const Sealing& sealing, std::time_t now);

}  // namespace qf
