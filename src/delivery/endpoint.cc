#include "delivery/endpoint.h"

#include <algorithm>
#include <ctime>
#include <exception>
#include <future>

#include "callback/address_ranges.h"
#include "callback/request_path.h"

namespace qf {
namespace {

// Looks every 5 ms until `done` holds or `until` has passed; whether it holds.
template <typename Done>
bool PollUntil(const Done& done, std::chrono::steady_clock::time_point until) {
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

}  // namespace

Endpoint::Endpoint(EndpointOptions options, EndpointHooks hooks)
    : options_(std::move(options)),
      hooks_(std::move(hooks)),
      work_(asio::make_work_guard(io_)),
      pool_(std::min(options_.workers, kBlockingWorkers)),
      journey_(options_, hooks_, io_, pool_, budgets_, stopping_),
      sharesWork_(journey_.SharesWork()),
      server_(io_, [this](TcpServer::ReplySlot slot,
                          std::string request) { OnRequest(std::move(slot), std::move(request)); }),
      sweepTimer_(io_) {}

Endpoint::~Endpoint() { Stop(std::chrono::milliseconds(0)); }

std::error_code Endpoint::Start() {
  if (std::error_code error = server_.Listen(options_.listenAddress, options_.port)) return error;
  if (hooks_.loopStarts) hooks_.loopStarts(io_);
  Sweep();
  ioThread_ = std::thread([this] { io_.run(); });
  return {};
}

void Endpoint::Sweep() {
  journey_.Sweep();
  sweepTimer_.After(kSweepEvery, [this] { Sweep(); });
}

void Endpoint::OnRequest(TcpServer::ReplySlot slot, std::string request) {
  std::string peer = slot.clientAddress();
  WaitingDelivery delivery{std::move(slot), {}, Clock::now(), std::move(peer), false};
  // The request text ends at its first zero byte, whatever follows.
  request.resize(std::min(request.size(), request.find('\0')));
  Decision decision;
  std::shared_ptr<const EndpointSettings> settings;
  try {
    settings = hooks_.settingsForRequest();
    delivery.client = ClientAddressOf(request, delivery.client, settings->admission.trustedProxies);
    decision = DecideRequest(request, delivery.client, *settings,
                             {hooks_.observer, &seenQueries_, std::time(nullptr)});
  } catch (const std::exception&) {
    decision = {kFailedAnswer, std::nullopt, {}};
  }
  delivery.sealing = std::move(decision.sealing);
  delivery.unlistedAddress = decision.unlistedAddress;
  delivery.previousKeys = decision.previousKeys;
  if (decision.answer) return SendAnswer(delivery, *decision.answer, hooks_.observer);
  journey_.Join(std::move(delivery), std::move(*decision.call), settings);
}

void Endpoint::HandOverLateWork() {
  if (!sharesWork_) return;
  // Every budget runs messageBudget from when its work's message (or title) first came. Work
  // older than WeChat's last delivery and its wait has no delivery left to hand over (a late
  // reply on its way): it keeps the grace.
  const Clock::time_point now = Clock::now();
  const Clock::time_point cameBefore = now - options_.handOverAfter;
  const Clock::time_point cameAfter = now - options_.lastDeliveryAfter - options_.lastDeliveryWait;
  for (const auto& budget : budgets_.All()) {
    const Clock::time_point came = budget->deadline() - options_.messageBudget;
    if (!budget->abandoned() && came <= cameBefore && came > cameAfter) budget->Abandon();
  }
}

bool Endpoint::Stop(std::chrono::milliseconds grace) {
  if (stopped_) return true;
  stopped_ = true;
  const Clock::time_point deadline = Clock::now() + grace;
  stopping_ = true;
  server_.StopAccepting();
  bool finished = PollUntil(
      [&] {
        HandOverLateWork();
        return pool_.WaitUntilIdle(Clock::now());
      },
      deadline);
  if (ioThread_.joinable()) {
    // Work ends on the I/O thread (its answer settled, a late reply handed to a worker), and the
    // last answers leave and their clients close before every connection is closed.
    const auto settled = [&] {
      HandOverLateWork();
      return budgets_.empty() && pool_.WaitUntilIdle(Clock::now());
    };
    finished = finished && PollUntil(settled, deadline);
    if (finished) PollUntil([&] { return server_.PendingAnswers() == 0; }, deadline);
  }
  if (!finished) {
    for (const auto& budget : budgets_.All()) budget->Abandon();
  }
  pool_.Join();  // prompt: the budgets are abandoned
  if (ioThread_.joinable()) {
    // What the workers left is released on the I/O thread, through the ledger (every call of it
    // bounded): waited for, a little, so that another instance hears of it.
    PollUntil([&] { return budgets_.empty(); }, Clock::now() + kReleaseWait);
    if (hooks_.loopEnds) {
      // What the program put on the loop leaves it while it still runs (its transfers end, and
      // whoever waits on one wakes).
      std::promise<void> ended;
      asio::post(io_, [&] {
        hooks_.loopEnds();
        ended.set_value();
      });
      ended.get_future().wait();
    }
    server_.CloseAll();
    work_.reset();
    asio::post(io_, [this] { io_.stop(); });
    ioThread_.join();
  }
  return finished;
}

}  // namespace qf
