/*
 * Cuts signature, timestamp and nonce out of the raw request line by their neighbouring parameter
 * names, checks the signature against nonce, timestamp and token, and returns echostr only on a
 * match.
 */
#include "callback/access_verification.h"

#include "text/text_slicing.h"

namespace qf {

Text VerifyAccess(std::string_view requestText, std::string_view token) {
  const Text signature = TextBetween(requestText, "signature=", "&echostr");
  const Text timestamp = TextBetween(requestText, "timestamp=", "&nonce");
  const Text nonce = TextBetween(requestText, "nonce=", " HTTP");
  if (!SameSignature(signature, SignatureOf({nonce, timestamp, Text(token)}))) return Text();
  return TextBetween(requestText, "&echostr=", "&timestamp");
}

}  // namespace qf
