#include "net/prepared_transfer.h"

#include <sys/socket.h>

#include <algorithm>

#include "loop/curl_global.h"
#include "net/transport.h"

namespace qf {
namespace {

using Receiver = PreparedTransfer::Receiver;

size_t OnHeaderLine(char* data, size_t size, size_t count, void* context) {
  auto* receiver = static_cast<Receiver*>(context);
  const std::string_view line(data, size * count);
  // With redirects followed every response's head passes here; a status line starts a new one.
  if (line.starts_with("HTTP/")) {
    receiver->currentHead.clear();
    receiver->result->headComplete = false;
    receiver->result->body.clear();
  }
  receiver->currentHead.append(line);
  if (line == "\r\n" || line == "\n") {
    receiver->result->headerBlock = receiver->currentHead;
    receiver->result->headComplete = true;
  }
  return line.size();
}

size_t OnBody(char* data, size_t size, size_t count, void* context) {
  auto* receiver = static_cast<Receiver*>(context);
  Bytes& body = receiver->result->body;
  const size_t n = size * count;
  if (body.size() + n > kMaxResponseBody) return 0;  // ends the exchange
  if (body.empty()) {
    // One allocation of the announced size instead of a doubling series of copies.
    curl_off_t announced = -1;
    curl_easy_getinfo(receiver->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<size_t>(announced) <= kMaxResponseBody) {
      body.reserve(static_cast<size_t>(announced));
    }
  }
  body.append(data, n);
  return n;
}

curl_socket_t OpenTrackedSocket(void* context, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype, address->protocol);
  if (socket != CURL_SOCKET_BAD) static_cast<TransferCancellation*>(context)->Track(socket);
  return socket;
}

int CloseTrackedSocket(void* context, curl_socket_t socket) {
  static_cast<TransferCancellation*>(context)->CloseAndForget(socket);
  return 0;
}

int StopWhenCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<TransferCancellation*>(context)->cancelled() ? 1 : 0;
}

// Sockets opened and closed through the cancellation, so that it can shut them down (unless the
// handle's driver owns them), and a progress check for the moments between sockets (resolving,
// say).
void PutUnder(CURL* curl, TransferCancellation* cancellation, PreparedTransfer::Sockets sockets) {
  if (sockets == PreparedTransfer::Sockets::kCancellation) {
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenTrackedSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, cancellation);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseTrackedSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, cancellation);
  }
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, StopWhenCancelled);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, cancellation);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
}

// libcurl takes "Name:" as "remove this line" and drops a line whose value is blank: an empty
// value is written "Name;" to be sent as "Name:".
std::string AsCurlLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  if (line.find_first_not_of(" \t", colon + 1) != std::string::npos) return line;
  return line.substr(0, colon) + ";";
}

bool NamesHeader(const std::vector<std::string>& lines, std::string_view name) {
  for (const std::string& line : lines) {
    if (line.size() > name.size() && line[name.size()] == ':' &&
        curl_strnequal(line.c_str(), std::string(name).c_str(), name.size())) {
      return true;
    }
  }
  return false;
}

TransferOutcome OutcomeOf(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return TransferOutcome::kOk;
    case CURLE_OPERATION_TIMEDOUT:
      return TransferOutcome::kTimedOut;
    case CURLE_ABORTED_BY_CALLBACK:
      return TransferOutcome::kCancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return TransferOutcome::kBadAddress;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
      return TransferOutcome::kNoResources;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferOutcome::kTooManyRedirects;
    default:
      return TransferOutcome::kFailed;
  }
}

}  // namespace

PreparedTransfer::PreparedTransfer(const HttpTransfer& transfer, const CallContext& context,
                                   Sockets sockets) {
  InitialiseCurlOnce();
  TransferResult& result = result_;
  TransferCancellation* cancellation = context.cancellation;
  if (cancellation != nullptr && cancellation->cancelled()) {
    result.outcome = TransferOutcome::kCancelled;
    return;
  }
  long connectTimeoutMs = transfer.connectTimeoutMs;
  long totalTimeoutMs = 0;  // none but the idle one
  if (cancellation != nullptr &&
      cancellation->deadline() != TransferCancellation::Clock::time_point::max()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          cancellation->deadline() - TransferCancellation::Clock::now())
                          .count();
    if (left <= 0) {
      result.outcome = TransferOutcome::kTimedOut;
      return;
    }
    totalTimeoutMs = static_cast<long>(left);
    connectTimeoutMs = std::min(connectTimeoutMs, totalTimeoutMs);
  }
  handle_.reset(curl_easy_init());
  if (!handle_) {
    result.outcome = TransferOutcome::kNoResources;
    return;
  }
  CURL* curl = handle_.get();
  curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A transfer given up while its host name is still being looked up leaves the lookup's thread
  // to finish on its own: a DNS server that does not answer must hold up neither the request
  // nor the program's stop (which would otherwise wait for every such thread to end).
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   transfer.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);

  if (transfer.method == "GET" && !transfer.body) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (transfer.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (transfer.method != "POST") {
    // Kept across redirects by libcurl; POST alone turns into GET on a 301, 302 or 303.
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, transfer.method.c_str());
  }
  static const Bytes kNoBody;
  // libcurl reads the body from the caller's transfer, which outlives the handle.
  body_ = transfer.body ? &*transfer.body : nullptr;
  if (!body_ && transfer.method == "POST") body_ = &kNoBody;  // a POST always says its length
  if (body_ && transfer.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_->data());
  }

  // Only CURLOPT_HTTPHEADER keeps the caller's order; libcurl's own lines are switched off.
  curl_slist* raw = nullptr;
  for (const std::string& line : transfer.headerLines) {
    // A line ends at its first CR or LF, so that text taken from a response or a follower's
    // message cannot add lines of its own.
    raw = curl_slist_append(raw, AsCurlLine(line.substr(0, line.find_first_of("\r\n"))).c_str());
  }
  if (!NamesHeader(transfer.headerLines, "Accept")) raw = curl_slist_append(raw, "Accept:");
  if (!NamesHeader(transfer.headerLines, "Expect")) raw = curl_slist_append(raw, "Expect:");
  if (body_ && !NamesHeader(transfer.headerLines, "Content-Type")) {
    raw = curl_slist_append(raw, "Content-Type:");
  }
  lines_.reset(raw);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines_.get());

  if (!transfer.proxy.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXY, transfer.proxy.c_str());
    // A tunnel's own "200 Connection established" head is not the response.
    curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    proxyLines_.reset(curl_slist_append(nullptr, "Proxy-Connection:"));  // libcurl's own again
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyLines_.get());
    if (!transfer.proxyUser.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, transfer.proxyUser.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, transfer.proxyPassword.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
    }
  }
  if (!transfer.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, transfer.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, transfer.password.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  }

  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs);
  if (totalTimeoutMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, totalTimeoutMs);
  if (transfer.idleTimeoutSeconds > 0) {
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, transfer.idleTimeoutSeconds);
  }
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, transfer.followRedirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, context.verifyTls ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, context.verifyTls ? 2L : 0L);

  receiver_.curl = curl;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeaderLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &receiver_);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receiver_);
  if (cancellation != nullptr) PutUnder(curl, cancellation, sockets);
}

TransferResult PreparedTransfer::Finish(CURLcode code) {
  result_.outcome = OutcomeOf(code);
  result_.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  long requestSize = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_REQUEST_SIZE, &requestSize);
  result_.requestSent = requestSize > 0;
  if (result_.headComplete) {
    curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &result_.status);
  }
  return std::move(result_);
}

}  // namespace qf
