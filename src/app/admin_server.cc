/*
 * Serves the operator's endpoints on a TcpServer and io_context of their own, run by one thread
 * between Start and Stop. Each assembled request is routed by its request line: the health check
 * comes first and needs no credentials, then the password is checked, then status, metrics and
 * callback addresses are matched, and anything else gets 404. Every reply closes its connection.
 * The health check answers with whichever of two racing events comes first, the endpoint's probe
 * or a timer of kHealthWait, and a shared flag lets only one of them reply.
 */
#include "app/admin_server.h"

#include <memory>
#include <mutex>

#include "app/admin_access.h"

namespace qf {
namespace {

// `headers`: more header lines, each ending in CRLF.
std::string Response(std::string_view status, std::string_view type, std::string_view body,
                     std::string_view headers = "") {
  // Extra headers go before Content-Type, so each one must end in CRLF. Content-Length is the
  // body's byte size, so a HEAD answer cut down to the head still carries the length a GET would
  // get.
  return "HTTP/1.1 " + std::string(status) + "\r\n" + std::string(headers) +
         "Content-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
         std::string(body);
}

}  // namespace

AdminServer::AdminServer(Handlers handlers)
    : handlers_(std::move(handlers)),
      work_(asio::make_work_guard(io_)),
      server_(io_, [this](TcpServer::ReplySlot slot, std::string request) {
        OnRequest(std::move(slot), request);
      }) {}

AdminServer::~AdminServer() { Stop(); }

std::error_code AdminServer::Start(const std::string& address, unsigned short port) {
  if (const std::error_code error = server_.Listen(address, port)) return error;
  // The thread starts only after Listen succeeds; on an error no thread exists, and Stop's
  // joinable check returns at once.
  thread_ = std::thread([this] { io_.run(); });
  return {};
}

void AdminServer::OnRequest(TcpServer::ReplySlot slot, const std::string& request) {
  // Without a CRLF, find gives npos and the whole request is taken as the line.
  const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
  bool head = false;
  if (IsHealthCheck(line, &head)) return AnswerHealth(std::move(slot), head);
  if (!AdminAuthorized(request, handlers_.password)) {
    slot.SendAndClose(Response("401 Unauthorized", "text/plain", "the admin password is needed\n",
                               "WWW-Authenticate: Basic realm=\"quillfern\"\r\n"));
    return;
  }
  if (handlers_.status) {
    // The trailing space matches only the exact path followed by the HTTP version; "/status?x=1"
    // matches neither form and falls through to 404.
    if (line.starts_with("GET /status ")) {
      slot.SendAndClose(Response("200 OK", "text/html; charset=utf-8", handlers_.status(false)));
      return;
    }
    if (line.starts_with("GET /status?format=json ")) {
      slot.SendAndClose(Response("200 OK", "application/json", handlers_.status(true)));
      return;
    }
  }
  if (line.starts_with("GET /metrics ")) {
    slot.SendAndClose(Response("200 OK", "text/plain; version=0.0.4", handlers_.metrics()));
    return;
  }
  if (line.starts_with("GET /callback-ips ")) return AnswerCallbackIps(std::move(slot));
  slot.SendAndClose(Response("404 Not Found", "text/plain", ""));
}

void AdminServer::AnswerCallbackIps(TcpServer::ReplySlot slot) {
  const std::optional<std::vector<std::string>> list =
      handlers_.callbackIps ? handlers_.callbackIps() : std::nullopt;
  if (!list) {
    // A "deny all;" alone would shut WeChat out: nothing is better than that.
    slot.SendAndClose(Response("503 Service Unavailable", "text/plain",
                               "# WeChat's callback addresses have not been fetched\n"));
    return;
  }
  std::string lines;
  // A list {"a.b.c.d/n"} gives "allow a.b.c.d/n;\ndeny all;\n".
  for (const std::string& range : *list) lines += "allow " + range + ";\n";
  lines += "deny all;\n";
  slot.SendAndClose(Response("200 OK", "text/plain", lines));
}

void AdminServer::AnswerHealth(TcpServer::ReplySlot slot, bool head) {
  // HEAD gets the head GET would get: its length, without the body.
  const auto response = [head](std::string_view status, std::string_view body) {
    std::string whole = Response(status, "text/plain", body);
    // Only the body's bytes are cut from the end, so the head keeps the body's Content-Length.
    if (head) whole.resize(whole.size() - body.size());
    return whole;
  };
  // This is checked before probing, so a missing Token gets 503 at once.
  if (handlers_.tokenSet && !handlers_.tokenSet()) {
    slot.SendAndClose(response("503 Service Unavailable", "no Token"));
    return;
  }
  // Whichever comes first, the probe's answer or the wait's end, answers; the other does nothing.
  struct Pending {
    std::mutex mutex;
    bool answered = false;  // guarded by mutex
  };
  auto pending = std::make_shared<Pending>();
  const std::string note = handlers_.healthNote ? handlers_.healthNote() : "";
  const std::string ok = note.empty() ? "ok" : "ok\n" + note + "\n";
  // The timer's handler and the probe's callback each hold a copy of this lambda. Because
  // `pending` is shared by pointer, the first caller to lock it replies and the second returns.
  auto answer = [pending, slot, ok, response](bool healthy) mutable {
    {
      std::lock_guard lock(pending->mutex);
      if (pending->answered) return;
      pending->answered = true;
    }
    slot.SendAndClose(healthy ? response("200 OK", ok)
                              : response("503 Service Unavailable", "not answering"));
  };
  // The timer is held by a shared_ptr captured in its own handler, so it lives until the wait
  // ends. A cancelled wait arrives with an error and sends nothing.
  auto timer = std::make_shared<asio::steady_timer>(io_, kHealthWait);
  timer->async_wait([timer, answer](std::error_code error) mutable {
    if (!error) answer(false);
  });
  // If the probe never calls back, the timer's answer(false) sends 503 after kHealthWait.
  handlers_.probe([answer]() mutable { answer(true); });
}

void AdminServer::Stop() {
  if (!thread_.joinable()) return;
  // Accepting stops and connections close first; dropping the guard and posting stop lets the loop
  // end on its own thread, and join then waits for it.
  server_.StopAccepting();
  server_.CloseAll();
  work_.reset();
  asio::post(io_, [this] { io_.stop(); });
  thread_.join();
}

}  // namespace qf
