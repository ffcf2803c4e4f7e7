#include "callback/reply_sealing.h"

#include <openssl/rand.h>

#include "callback/message_envelope.h"
#include "callback/safe_mode.h"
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

Bytes SealAnswer(const Answer& answer, const Sealing& sealing, std::time_t now) {
  if (answer.verbatim || answer.reply.empty()) return answer.reply;
  Bytes document = DropXmlForbiddenCharacters(ToUtf8(answer.reply));
  if (!sealing.encrypted) return document;
  // 16 random bytes for the message, 10 more for the nonce's digits.
  unsigned char random[kRandomPrefixBytes + 10];
  // Without fresh random bytes nothing is sealed: no reply rather than a predictable one.
  if (RAND_bytes(random, sizeof random) != 1) return Bytes();
  Text nonce;
  for (size_t i = kRandomPrefixBytes; i < sizeof random; ++i) {
    nonce.push_back(static_cast<char>('0' + random[i] % 10));
  }
  return SealedReply(sealing.aesKey, sealing.token, sealing.appId, document,
                     std::string_view(reinterpret_cast<const char*>(random), kRandomPrefixBytes),
                     now, nonce);
}

Bytes BuildResponse(const Answer& answer, const Sealing& sealing, std::time_t now) {
  return BuildEmptyResponse(now) + SealAnswer(answer, sealing, now);
}

}  // namespace qf
