#include "net/curl_transfer.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "net/transport.h"

namespace qf {
namespace {

void InitialiseOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Receiver {
  CURL* curl;
  Bytes currentHead;
  TransferResult* result;
};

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

// Sockets opened and closed through the cancellation, so that it can shut them down, and a
// progress check for the moments between sockets (resolving, say).
void PutUnder(CURL* curl, TransferCancellation* cancellation) {
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenTrackedSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, cancellation);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseTrackedSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, cancellation);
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

// One transfer's libcurl handle with every option set, and what it collects, under its call's
// context.
class PreparedTransfer {
 public:
  PreparedTransfer(const HttpTransfer& transfer, const CallContext& context);
  PreparedTransfer(const PreparedTransfer&) = delete;
  PreparedTransfer& operator=(const PreparedTransfer&) = delete;

  // Null when the transfer failed before it began (the result says why).
  CURL* handle() const { return handle_.get(); }
  // The result once libcurl has finished with `code`.
  TransferResult Finish(CURLcode code);
  TransferResult Failed() { return std::move(result_); }

 private:
  TransferResult result_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  Receiver receiver_{nullptr, Bytes(), &result_};
  std::unique_ptr<CURL, EasyCleanup> handle_;
  std::unique_ptr<curl_slist, ListCleanup> lines_;
  std::unique_ptr<curl_slist, ListCleanup> proxyLines_;
  const Bytes* body_ = nullptr;
};

PreparedTransfer::PreparedTransfer(const HttpTransfer& transfer, const CallContext& context) {
  InitialiseOnce();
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
  if (cancellation != nullptr) PutUnder(curl, cancellation);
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

struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

}  // namespace

TransferResult PerformCurlTransfer(const HttpTransfer& transfer, const CallContext& context) {
  PreparedTransfer prepared(transfer, context);
  if (prepared.handle() == nullptr) return prepared.Failed();
  return prepared.Finish(curl_easy_perform(prepared.handle()));
}

std::vector<TransferResult> PerformCurlTransfers(const std::vector<HttpTransfer>& transfers,
                                                 const std::vector<CallContext>& contexts) {
  std::vector<TransferResult> results(transfers.size());
  if (transfers.size() == 1) {
    results[0] = PerformCurlTransfer(transfers[0], contexts[0]);
    return results;
  }
  InitialiseOnce();
  std::vector<std::unique_ptr<PreparedTransfer>> prepared;
  prepared.reserve(transfers.size());
  for (size_t i = 0; i < transfers.size(); ++i) {
    prepared.push_back(std::make_unique<PreparedTransfer>(transfers[i], contexts[i]));
  }
  // Declared after the handles, so that it is cleaned up first and closes its connections while
  // the handles (and the cancellation their sockets are tracked by) are still there.
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  std::vector<bool> done(transfers.size(), false);
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (prepared[i]->handle() == nullptr) {
      results[i] = prepared[i]->Failed();
      done[i] = true;
    } else if (!multi || curl_multi_add_handle(multi.get(), prepared[i]->handle()) != CURLM_OK) {
      results[i].outcome = TransferOutcome::kNoResources;
      done[i] = true;
    }
  }
  int running = 0;
  do {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      for (size_t i = 0; i < prepared.size(); ++i) {
        if (!done[i] && prepared[i]->handle() == message->easy_handle) {
          const CURLcode code = message->data.result;
          curl_multi_remove_handle(multi.get(), prepared[i]->handle());
          results[i] = prepared[i]->Finish(code);
          done[i] = true;
          break;
        }
      }
    }
    // Waits for activity on any transfer, or for libcurl's own timers (time-outs, retries).
    if (running > 0) curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
  } while (running > 0);
  for (size_t i = 0; i < prepared.size(); ++i) {
    if (done[i]) continue;
    curl_multi_remove_handle(multi.get(), prepared[i]->handle());
    results[i] = prepared[i]->Finish(CURLE_FAILED_INIT);
  }
  return results;
}

}  // namespace qf
