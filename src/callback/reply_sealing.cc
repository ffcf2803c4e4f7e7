#include "callback/reply_sealing.h"

#include "callback/message_envelope.h"
#include "text/code_page.h"

namespace qf {

Bytes DropXmlForbiddenCharacters(std::string_view utf8) {
  Bytes out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') continue;
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF; in UTF-8 no other character has those bytes.
    if (byte == 0xEF && utf8.substr(i + 1, 1) == "\xBF" && i + 2 < utf8.size() &&
        (utf8[i + 2] == '\xBE' || utf8[i + 2] == '\xBF')) {
      i += 2;
      continue;
    }
    out.push_back(utf8[i]);
  }
  return out;
}

Bytes SealAnswer(const Answer& answer) {
  if (answer.verbatim || answer.reply.empty()) return answer.reply;
  return DropXmlForbiddenCharacters(ToUtf8(answer.reply));
}

Bytes BuildResponse(const Answer& answer, std::time_t now) {
  return BuildEmptyResponse(now) + SealAnswer(answer);
}

}  // namespace qf
