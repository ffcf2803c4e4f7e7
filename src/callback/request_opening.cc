#include "callback/request_opening.h"

#include "callback/access_verification.h"
#include "text/char_refs.h"
#include "text/code_page.h"
#include "text/text_search.h"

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

}  // namespace

Route RouteRequest(std::string_view requestText) {
  const std::string_view requestLine = requestText.substr(0, requestText.find("\r\n"));
  return requestLine.find("echostr") != std::string_view::npos ? Route::kVerification
                                                               : Route::kMessage;
}

Answer AnswerVerification(std::string_view requestText, const EndpointSettings& settings) {
  Text echo = VerifyAccess(requestText, settings.token);
  const std::string_view sent = echo.empty() ? "mismatch" : "echo";
  return {std::move(echo), true, "verification", sent};
}

std::optional<InboundMessage> OpenMessage(std::string_view requestText,
                                          std::string_view clientAddress,
                                          const EndpointSettings& settings) {
  const std::optional<std::string_view> utf8Body = BodyOf(requestText);
  if (!utf8Body) return std::nullopt;
  const Text body = FromUtf8(*utf8Body);
  if (body.substr(0, 5) != "<xml>") return std::nullopt;
  return ParseInboundMessage(body, clientAddress, DecodeCharRefs(settings.searchWord));
}

}  // namespace qf
