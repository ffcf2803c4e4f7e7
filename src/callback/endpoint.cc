#include "callback/endpoint.h"

#include <ctime>
#include <exception>

#include "callback/in_process_delivery_record.h"
#include "callback/reply_sealing.h"
#include "callback/request_path.h"

namespace qf {
namespace {

// One request that fails unexpectedly (a library error, memory exhausted) must not take the
// endpoint down with it, nor leave WeChat waiting: it gets the empty reply.
const Answer kFailedAnswer{Text(), false, "request", "failed, no reply", {}};
// WeChat's last delivery, given the empty reply so that the follower never sees its error prompt.
const Answer kNotReadyAnswer{Text(), false, "repeated delivery", "not ready, no reply", {}};

std::unique_ptr<DeliveryRecord> OwnRecordUnless(DeliveryRecord* given) {
  if (given != nullptr) return nullptr;
  return std::make_unique<InProcessDeliveryRecord>();
}

}  // namespace

Endpoint::Endpoint(EndpointOptions options, EndpointHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      ownRecord_(OwnRecordUnless(hooks_.deliveries)),
      record_(hooks_.deliveries != nullptr ? *hooks_.deliveries : *ownRecord_),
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
  bool lateReplies = false;
  try {
    const EndpointSettings settings = hooks_.settingsForRequest();
    lateReplies = settings.lateReplies && static_cast<bool>(hooks_.sendLate);
    decision = DecideRequest(request, clientAddress, settings, hooks_.events);
  } catch (const std::exception&) {
    decision = {kFailedAnswer, std::nullopt};
  }
  if (decision.answer) return Send(clientAddress, *decision.answer, started);
  Ask(clientAddress, std::move(*decision.call), lateReplies, started);
}

void Endpoint::Ask(const std::string& clientAddress, ServiceCall call, bool lateReplies,
                   Clock::time_point arrived) {
  // Each delivery seals the shared answer its own way (safe mode draws fresh random bytes).
  const Sealing sealing = call.sealing;
  std::string key = DeliveryKeyOf(call.message);
  const bool identified = !key.empty();
  // A message without an identity is worked on for every delivery, under a key of its own.
  if (!identified)
    key = "\n" + clientAddress + "\n" + std::to_string(arrived.time_since_epoch().count());
  const DeliveryRecord::Arrival arrival = record_.Arrive(
      key, arrived, [this, gate = gate_, clientAddress, sealing, arrived](const Answer& shared) {
        std::lock_guard lock(gate->mutex);
        if (!gate->open) return;
        Answer answer = shared;
        answer.sealing = sealing;
        Send(clientAddress, answer, arrived);
      });
  if (!arrival.first) {
    if (hooks_.onRepeatedDelivery) hooks_.onRepeatedDelivery("joined");
    if (arrived - arrival.firstArrival >= options_.lastDeliveryAfter) {
      WaitAsLastDelivery(clientAddress, key, arrival.ticket, lateReplies, arrived);
    }
    return;
  }
  auto budget = std::make_shared<CallBudget>(arrived + options_.messageBudget);
  {
    std::lock_guard lock(budgetsMutex_);
    budgets_[key] = budget;
  }
  const bool taken = pool_.Submit([this, key, call = std::move(call), lateReplies, budget] {
    Work(key, call, lateReplies, budget);
  });
  if (!taken) {  // stopping
    {
      std::lock_guard lock(budgetsMutex_);
      budgets_.erase(key);
    }
    record_.Finish(key, kFailedAnswer, Clock::now());
  }
}

void Endpoint::Work(const std::string& key, const ServiceCall& call, bool lateReplies,
                    const std::shared_ptr<CallBudget>& budget) {
  Answer answer;
  try {
    answer = Complete(call, *hooks_.actions, *budget);
  } catch (const std::exception&) {
    answer = kFailedAnswer;
  }
  const bool missedTheLastDelivery = record_.Finish(key, answer, Clock::now());
  if (missedTheLastDelivery && lateReplies && !answer.reply.empty() && !budget->abandoned()) {
    bool sent = false;
    try {
      sent = hooks_.sendLate(call.message, answer, *budget);
    } catch (const std::exception&) {
      // The follower goes without the late reply; the endpoint goes on.
    }
    if (hooks_.onLateReply) hooks_.onLateReply(sent ? "sent" : "failed");
  }
  std::lock_guard lock(budgetsMutex_);
  budgets_.erase(key);
}

void Endpoint::WaitAsLastDelivery(const std::string& clientAddress, const std::string& key,
                                  std::uint64_t ticket, bool lateReplies,
                                  Clock::time_point arrived) {
  auto timer = std::make_shared<asio::steady_timer>(io_, arrived + options_.lastDeliveryWait);
  timer->async_wait(
      [this, timer, clientAddress, key, ticket, lateReplies, arrived](std::error_code error) {
        if (error || !record_.GiveUp(key, ticket)) return;  // stopping, or answered in time
        Send(clientAddress, kNotReadyAnswer, arrived);
        if (hooks_.onRepeatedDelivery) hooks_.onRepeatedDelivery(kNotReadyAnswer.sent);
        if (lateReplies) return;
        if (hooks_.onLateReply) hooks_.onLateReply("dropped");
        // Nobody is left to receive the answer: the work stops here.
        std::lock_guard lock(budgetsMutex_);
        const auto it = budgets_.find(key);
        if (it != budgets_.end()) it->second->Abandon();
      });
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
  if (!finished) {
    std::lock_guard lock(budgetsMutex_);
    for (auto& [key, budget] : budgets_) budget->Abandon();
  }
  pool_.Join();  // prompt: the budgets are abandoned
  {
    std::lock_guard lock(gate_->mutex);
    gate_->open = false;
  }
  if (ioThread_.joinable()) {
    server_.CloseAll();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    ioThread_.join();
  }
  return finished;
}

}  // namespace qf
