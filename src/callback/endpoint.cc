#include "callback/endpoint.h"

#include <ctime>
#include <exception>

#include "callback/reply_sealing.h"
#include "callback/request_path.h"

namespace qf {
namespace {

// One request that fails unexpectedly (a library error, memory exhausted) must not take the
// endpoint down with it, nor leave WeChat waiting: it gets the empty reply.
const Answer kFailedAnswer{Text(), false, "request", "failed, no reply", {}};

}  // namespace

Endpoint::Endpoint(EndpointOptions options, EndpointHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      work_(asio::make_work_guard(io_)),
      server_(io_, [this](const std::string& client,
                          std::string request) { OnRequest(client, std::move(request)); }),
      pool_(options_.workers) {}

Endpoint::~Endpoint() { Stop(std::chrono::milliseconds(0)); }

std::error_code Endpoint::Start() {
  if (std::error_code error = server_.Listen(options_.listenAddress, options_.port)) return error;
  ioThread_ = std::thread([this] { io_.run(); });
  return {};
}

void Endpoint::OnRequest(const std::string& clientAddress, std::string request) {
  const Clock::time_point started = Clock::now();
  // The request text ends at its first zero byte, whatever follows.
  request.resize(std::min(request.size(), request.find('\0')));
  Decision decision;
  try {
    decision = DecideRequest(request, clientAddress, hooks_.settingsForRequest(), hooks_.events);
  } catch (const std::exception&) {
    decision.answer = kFailedAnswer;
  }
  if (decision.answer) return Send(clientAddress, *decision.answer, started);
  const bool taken = pool_.Submit([this, clientAddress, call = std::move(*decision.call), started] {
    AnswerOnWorker(clientAddress, call, started);
  });
  if (!taken) Send(clientAddress, kFailedAnswer, started);  // stopping
}

void Endpoint::AnswerOnWorker(const std::string& clientAddress, const ServiceCall& call,
                              Clock::time_point started) {
  Answer answer;
  try {
    answer = Complete(call, *hooks_.actions);
  } catch (const std::exception&) {
    answer = kFailedAnswer;
  }
  Send(clientAddress, answer, started);
}

void Endpoint::Send(const std::string& clientAddress, const Answer& answer,
                    Clock::time_point started) {
  Bytes response;
  try {
    response = BuildResponse(answer, std::time(nullptr));
  } catch (const std::exception&) {
    response = BuildResponse(kFailedAnswer, std::time(nullptr));
  }
  const size_t replyBytes = response.size();
  server_.SendAndClose(clientAddress, std::move(response));
  if (hooks_.onHandled) {
    const std::chrono::duration<double, std::milli> took = Clock::now() - started;
    hooks_.onHandled({clientAddress, answer.kind, answer.sent, replyBytes, took.count()});
  }
}

bool Endpoint::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  const Clock::time_point deadline = Clock::now() + grace;
  server_.StopAccepting();
  bool finished = pool_.WaitUntilIdle(deadline);
  if (ioThread_.joinable()) {
    // Let the last answers leave, and their clients close, before every connection is closed.
    while (finished && server_.PendingAnswers() > 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (!finished) hooks_.actions->GiveUp();
  pool_.Join();  // prompt: the services have given up
  if (ioThread_.joinable()) {
    server_.CloseAll();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    ioThread_.join();
  }
  return finished;
}

}  // namespace qf
