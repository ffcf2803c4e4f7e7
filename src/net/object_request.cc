// The browser-like requester.
#include "net/curl_transfer.h"
#include "net/header_cookie_rules.h"
#include "net/request_halves.h"
#include "net/requester_support.h"
#include "net/requesters.h"
#include "text/base64.h"
#include "text/code_page.h"
#include "text/text_slicing.h"

namespace qf {
namespace {

// Used for both the connect and the idle time-outs when timeoutSeconds is 0 or negative other than
// -1.
constexpr long kDefaultPhaseMs = 15000;
// The request object's own time-outs, kept when the caller passes -1.
constexpr long kOwnConnectMs = 60000;
constexpr long kOwnReceiveMs = 30000;

// Joins the name and value with ": ". For example, "Cookie" and "a=1" give "Cookie: a=1". An empty
// value still adds the line.
void AddLine(std::vector<std::string>& lines, const Text& name, const Text& value) {
  if (!name.empty()) lines.push_back(name + ": " + value);  // a nameless line is refused
}

}  // namespace

HttpTransfer PrepareObjectRequest(std::string_view url, RequestOptions& options) {
  HttpTransfer transfer;
  transfer.method = MethodName(options.method);
  transfer.url = url;
  // -1 keeps 60 s to connect and 30 s, passed through IdleSeconds, for receiving.
  if (options.timeoutSeconds == -1) {
    transfer.connectTimeoutMs = kOwnConnectMs;
    transfer.idleTimeoutSeconds = IdleSeconds(kOwnReceiveMs);
  } else {
    // timeoutSeconds 5 gives 5000 ms to connect and IdleSeconds(5000) for idle.
    const long t = options.timeoutSeconds > 0 ? options.timeoutSeconds * 1000L : kDefaultPhaseMs;
    transfer.connectTimeoutMs = t;
    transfer.idleTimeoutSeconds = IdleSeconds(t);
  }
  transfer.proxy = options.proxy;
  transfer.followRedirects = !options.noRedirect;

  Text scratchHeaders;
  Text& headers = FieldOr(options.headers, scratchHeaders);
  if (options.addDefaultHeaders) {
    // Each default starts with "\r\n" so that it begins a new line after whatever the block
    // already holds. The Referer default is the requested URL itself.
    AppendIfMissing(headers, "Accept:", "\r\nAccept: */*");
    AppendIfMissing(headers, "Referer:", "\r\nReferer: " + Text(url));
    AppendIfMissing(headers, "Accept-Language:", "\r\nAccept-Language: zh-cn");
    AppendIfMissing(headers, "User-Agent:",
                    "\r\nUser-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)");
    if (options.method == 1) {
      AppendIfMissing(headers,
                      "Content-Type:", "\r\nContent-Type: application/x-www-form-urlencoded");
    }
  }
  if (options.normaliseHeaders) headers = NormaliseHeaderBlock(headers);

  // The lines go out in the order they are set: proxy credentials, cookies, the block.
  std::vector<std::string>& lines = transfer.headerLines;
  // Sent only with a proxy, a proxy user and mode 1. User "u" with password "p" gives "Basic "
  // plus the Base64 of "u:p".
  if (!options.proxy.empty() && !options.proxyUser.empty() && options.proxyCredentialMode == 1) {
    AddLine(lines, "Proxy-Authorization",
            "Basic " + Base64Encode(options.proxyUser + ":" + options.proxyPassword));
  }
  if (options.cookies != nullptr) {
    Text& cookies = *options.cookies;
    // The caller's cookies are rewritten in place, so options.cookies loses its "Cookie:" text for
    // the caller too. An empty cookie string still adds a "Cookie: " line.
    if (!cookies.empty() && ContainsIgnoringCase(cookies, "Cookie:")) {
      cookies = ReplaceMany(cookies, {{"Cookie:", ""}});
    }
    AddLine(lines, "Cookie", cookies);
  }
  // A block without CRLF is taken as a single line, and only the multi-line branch drops
  // "Connection: keep-alive".
  if (headers.find("\r\n") == Text::npos) {
    if (!headers.empty()) AddLine(lines, HeaderName(headers), HeaderValue(headers));
  } else {
    for (const Text& line : SplitText(headers, "\r\n")) {
      if (line.empty()) continue;
      const Text name = HeaderName(line);
      const Text value = HeaderValue(line);
      if (name == "Connection" && value == "keep-alive") continue;
      AddLine(lines, name, value);
    }
  }

  // Bytes take precedence over text. A method other than GET with no body still sends an empty
  // one.
  const bool sendsBody = !(options.bodyBytes == nullptr || options.bodyBytes->empty());
  if (sendsBody) {
    transfer.body = *options.bodyBytes;
  } else if (!options.body.empty() || transfer.method != "GET") {
    transfer.body = ToUtf8(options.body);  // a text body goes out as UTF-8
  }

  return transfer;
}

Bytes FinishObjectRequest(TransferResult result, RequestOptions& options) {
  // Both a kOk outcome and a complete head are needed, and anything less yields empty headers,
  // status 0 and no body.
  const bool ok = result.outcome == TransferOutcome::kOk && result.headComplete;
  Text scratchHeadersOut;
  Text& headersOut = FieldOr(options.headersOut, scratchHeadersOut);
  // The header lines without the status line.
  headersOut = ok ? result.headerBlock.substr(result.headerBlock.find('\n') + 1) : Text();
  if (options.statusOut != nullptr) *options.statusOut = ok ? static_cast<int>(result.status) : 0;
  // Runs on failure too, with the emptied header text.
  SettleResponseCookies(options, headersOut);
  return ok ? std::move(result.body) : Bytes();
}

Bytes SendObjectRequest(const CallContext& call, std::string_view url, RequestOptions& options) {
  return FinishObjectRequest(call.transport->Perform(PrepareObjectRequest(url, options), call),
                             options);
}

asio::awaitable<Bytes> SendObjectRequestAsync(const CallContext& call, std::string_view url,
                                              RequestOptions& options) {
  // Kept in the coroutine frame because Transfer takes it by reference across the suspension.
  const HttpTransfer transfer = PrepareObjectRequest(url, options);
  co_return FinishObjectRequest(co_await call.transport->Transfer(transfer, call), options);
}

}  // namespace qf
