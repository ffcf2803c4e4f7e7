#include "callback/request_opening.h"

#include "callback/access_verification.h"
#include "callback/keyword_cleanup.h"
#include "callback/safe_mode.h"
#include "callback/spoken_text.h"
#include "intake/request_query.h"
#include "text/char_refs.h"
#include "text/code_page.h"
#include "text/text_search.h"
#include "text/text_slicing.h"

namespace qf {
namespace {

// The body: what follows the first blank line (found only where a character starts), up to a
// second blank line or the end. Nothing when there is no such part.
std::optional<std::string_view> BodyOf(std::string_view request) {
  const int blank = FindText(request, "\r\n\r\n");
  if (blank == kNotFound) return std::nullopt;
  const std::string_view rest = request.substr(static_cast<size_t>(blank) + 3);
  if (rest.empty()) return std::nullopt;
  const int second = FindText(rest, "\r\n\r\n");
  return second == kNotFound ? rest : rest.substr(0, static_cast<size_t>(second) - 1);
}

// WeChat's query, read once: what the signatures are over and what they must be.
struct SignedQuery {
  explicit SignedQuery(std::string_view requestText)
      : signature(QueryValue(requestText, "signature")),
        timestamp(QueryValue(requestText, "timestamp")),
        nonce(QueryValue(requestText, "nonce")),
        msgSignature(QueryValue(requestText, "msg_signature")),
        encrypted(QueryValue(requestText, "encrypt_type") == "aes") {}
  Text signature, timestamp, nonce, msgSignature;
  bool encrypted;
};

OpenedRequest Refused(Outcome why) {
  OpenedRequest opened;
  opened.why = why;
  return opened;
}

// The message of a UTF-8 XML document; nothing when it is not one.
std::optional<InboundMessage> ReadMessage(std::string_view utf8, std::string_view clientAddress,
                                          const EndpointSettings& settings) {
  const Text body = FromUtf8(utf8);
  if (body.substr(0, 5) != "<xml>") return std::nullopt;
  const Text plainSearchWord = DecodeCharRefs(settings.dispatch.searchWord);
  InboundMessage message = ParseInboundMessage(body, clientAddress, plainSearchWord);
  if (message.msgType == "text") {
    message.searchable = StoredSearchWordForm(SearchableContent(utf8), plainSearchWord);
    const std::string_view content = ContentField(utf8);
    if (content.starts_with('#')) message.typed = FromUtf8KeepingAll(content);
  } else if (message.msgType == "voice") {
    // What was said is answered as if typed, but never obeyed as a command: `typed` stays empty.
    const std::string_view said = SpokenText(CdataField(utf8, "Recognition"));
    if (!said.empty()) {
      message.spoken = true;
      message.plain = FromUtf8(said);
      message.content = StoredSearchWordForm(message.plain, plainSearchWord);
      message.searchable =
          StoredSearchWordForm(SearchableText(DecodeCodePage(said)), plainSearchWord);
    }
  }
  return message;
}

OpenedRequest OpenSafeMode(const SignedQuery& query, std::string_view body,
                           std::string_view clientAddress, const EndpointSettings& settings,
                           const AccountKeys& keys) {
  if (keys.aesKey.empty()) {
    // Compatible mode sends the plain fields too, and takes a plain reply; safe mode does not.
    OpenedRequest opened;
    opened.message = ReadMessage(body, clientAddress, settings);
    if (!opened.message || opened.message->msgType.empty()) {
      return Refused(Outcome::kNoAesKey);
    }
    return opened;
  }
  const Text encrypt = TextBetween(body, "<Encrypt><![CDATA[", "]]></Encrypt>");
  if (encrypt.empty()) return Refused(Outcome::kNoEncrypt);
  if (settings.admission.checkSignature &&
      !SameSignature(query.msgSignature,
                     SignatureOf({keys.token, query.timestamp, query.nonce, encrypt}))) {
    OpenedRequest refused = Refused(Outcome::kMsgSignatureMismatch);
    refused.genuine = false;
    return refused;
  }
  std::optional<DecryptedMessage> decrypted = DecryptMessage(keys.aesKey, encrypt);
  if (!decrypted) return Refused(Outcome::kCannotDecrypt);
  if (!settings.admission.appId.empty() && decrypted->appId != settings.admission.appId) {
    return Refused(Outcome::kOtherAccount);
  }
  OpenedRequest opened;
  opened.message = ReadMessage(decrypted->message, clientAddress, settings);
  if (!opened.message) return Refused(Outcome::kNoReply);
  opened.sealing = {true, keys.aesKey, keys.token, std::move(decrypted->appId)};
  return opened;
}

OpenedRequest OpenWith(const SignedQuery& query, std::string_view requestText,
                       std::string_view clientAddress, const EndpointSettings& settings,
                       const AccountKeys& keys) {
  if (settings.admission.checkSignature &&
      !SameSignature(query.signature, SignatureOf({keys.token, query.timestamp, query.nonce}))) {
    OpenedRequest refused = Refused(Outcome::kSignatureMismatch);
    refused.genuine = false;
    return refused;
  }
  const std::optional<std::string_view> body = BodyOf(requestText);
  if (!body) return Refused(Outcome::kNoReply);
  if (query.encrypted) return OpenSafeMode(query, *body, clientAddress, settings, keys);
  OpenedRequest opened;
  opened.message = ReadMessage(*body, clientAddress, settings);
  if (!opened.message) return Refused(Outcome::kNoReply);
  return opened;
}

// Whether the keys may have been the wrong ones: what they could not check or open.
bool WrongKeys(const OpenedRequest& opened) {
  return !opened.genuine || opened.why == Outcome::kCannotDecrypt;
}

}  // namespace

Route RouteRequest(std::string_view requestText) {
  const std::string_view requestLine = requestText.substr(0, requestText.find("\r\n"));
  return requestLine.find("echostr") != std::string_view::npos ? Route::kVerification
                                                               : Route::kMessage;
}

Answer AnswerVerification(std::string_view requestText, const Text& token) {
  Text echo = VerifyAccess(requestText, token);
  const Outcome outcome = echo.empty() ? Outcome::kMismatch : Outcome::kEcho;
  return {std::move(echo), true, Kind::kVerification, outcome};
}

OpenedRequest OpenMessage(std::string_view requestText, std::string_view clientAddress,
                          const EndpointSettings& settings, std::time_t now) {
  const SignedQuery query(requestText);
  const AdmissionSettings& admission = settings.admission;
  OpenedRequest opened =
      OpenWith(query, requestText, clientAddress, settings, {admission.token, admission.aesKey});
  if (!WrongKeys(opened)) return opened;
  for (const AccountKeys& previous : PreviousKeys(admission, now)) {
    OpenedRequest again = OpenWith(query, requestText, clientAddress, settings, previous);
    if (WrongKeys(again)) continue;
    again.previousKeys = true;
    return again;
  }
  // What the previous keys cannot open either is refused for the current keys' reason.
  return opened;
}

}  // namespace qf
