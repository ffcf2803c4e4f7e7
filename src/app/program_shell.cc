/*
 * Wires the program's pieces for both headless and windowed runs. The constructor loads the
 * program with a fan-out to the access log, metrics and status board, and starts periodic memory
 * release. Start then builds the endpoint, and StartAdmin serves the operator's handlers, which
 * read the program and the metrics. Signals are blocked process-wide by BlockSignals and taken
 * only by WaitForStopSignal, directly or on the watcher thread. Stop shuts down the endpoint, the
 * admin server and the watcher, in that order.
 */
#include "app/program_shell.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "app/memory_release.h"

namespace qf {
namespace {

// How often, and above how much free memory held, the allocator is told to give memory back.
constexpr std::chrono::seconds kMemoryReleaseEvery{10};
// 8 × 1024 × 1024 is 8,388,608 bytes kept free before the rest is handed back.
constexpr size_t kMemoryKeptFree = 8 * 1024 * 1024;

// One set serves both blocking and sigwait, so whatever is blocked is exactly what the wait
// receives.
sigset_t ShellSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void ProgramShell::BlockSignals() {
  const sigset_t signals = ShellSignals();
  // This changes only the calling thread's mask; threads started later inherit it.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ProgramShell::ProgramShell(EndpointOptions options, const std::string& settingsPath)
    : options_(std::move(options)),
      program_(settingsPath, &programObservers_),
      memoryRelease_(kMemoryReleaseEvery, [] { ReleaseFreeMemory(kMemoryKeptFree); }) {
  // The status source calls back into this shell, so the board's recent events are part of the
  // program's report.
  program_.SetStatusSource([this] { return Status(); });
}

ProgramShell::~ProgramShell() { Stop(); }

std::error_code ProgramShell::Start(EndpointObserver* window) {
  endpointObservers_ = std::make_unique<ObserverFanout>(
      std::initializer_list<EndpointObserver*>{&accessLog_, &metrics_, &board_});
  if (window != nullptr) endpointObservers_->Add(window);
  auto endpoint = std::make_unique<Endpoint>(options_, program_.Hooks(endpointObservers_.get()));
  // If the endpoint fails to start, it is destroyed with the local pointer and endpoint_ stays
  // null, so Port keeps returning 0.
  if (const std::error_code error = endpoint->Start()) return error;
  endpoint_ = std::move(endpoint);
  std::printf("listening on %s:%u\n", options_.listenAddress.c_str(),
              static_cast<unsigned>(endpoint_->Port()));
  std::fflush(stdout);
  return {};
}

StatusReport ProgramShell::Status() {
  StatusReport report = program_.Report();
  // Merges the board's recent events into the program's report and checks whether each service is
  // open through the program.
  AddLately(report, board_.Take(),
            [this](std::string_view key) { return program_.ServiceOpen(key); });
  return report;
}

unsigned short ProgramShell::Port() const { return endpoint_ ? endpoint_->Port() : 0; }

bool ProgramShell::StartAdmin(const std::string& address, unsigned short port) {
  AdminServer::Handlers handlers;
  handlers.probe = [this](std::function<void()> answered) {
    // Probes are forwarded only while an endpoint exists and Stop has not begun.
    if (endpoint_ != nullptr && !stopped_) endpoint_->Probe(std::move(answered));
  };
  handlers.metrics = [this] {
    // The alert state is set before Scrape, so the scraped series reflect the program's state at
    // this request.
    metrics_.SetProgramState(program_.AlertState());
    return metrics_.Scrape(
        endpoint_ ? endpoint_->OpenConnections() : 0,
        endpoint_ ? endpoint_->AnswersInProgress() : 0,
        [this](std::string_view service) { return program_.ServiceOpen(service); },
        program_.LateRepliesAvailable());
  };
  handlers.tokenSet = [this] { return program_.TokenSet(); };
  handlers.healthNote = [this] { return program_.RedisNote(); };
  handlers.callbackIps = [this] { return program_.CallbackIps(); };
  handlers.status = [this](bool json) {
    const StatusReport report = Status();
    return json ? StatusJson(report) : StatusHtml(report);
  };
  // The password is read once, when the admin server starts.
  handlers.password = program_.Services().Get("password");
  auto admin = std::make_unique<AdminServer>(std::move(handlers));
  if (const std::error_code error = admin->Start(address, port)) {
    std::fprintf(stderr, "quillfern: cannot listen on %s:%u for --admin: %s\n", address.c_str(),
                 static_cast<unsigned>(port), error.message().c_str());
    return false;
  }
  admin_ = std::move(admin);
  std::printf("admin on %s:%u\n", address.c_str(), static_cast<unsigned>(admin_->Port()));
  std::fflush(stdout);
  return true;
}

void ProgramShell::Reload() {
  std::string why;
  if (program_.Reload(&why)) {
    std::fputs("quillfern: settings reloaded\n", stderr);
  } else {
    std::fprintf(stderr, "quillfern: settings not reloaded: %s; the last values stay\n",
                 why.c_str());
  }
}

bool ProgramShell::WaitForStopSignal() {
  const sigset_t signals = ShellSignals();
  for (;;) {
    int signal = 0;
    // A failed wait is retried rather than treated as a stop.
    if (sigwait(&signals, &signal) != 0) continue;
    // finishing_ is checked first, so the SIGHUP that Stop sends ends the wait instead of
    // reloading.
    if (finishing_) return false;
    if (signal != SIGHUP) return true;
    Reload();
  }
}

void ProgramShell::WatchSignals(std::function<void()> onStop) {
  // A second call does nothing while a watcher thread exists.
  if (watcher_.joinable()) return;
  watcher_ = std::thread([this, onStop = std::move(onStop)] {
    // Blocked here too, whatever the starting thread had, so that the signal Stop sends to this
    // thread is always waited for rather than acted on.
    const sigset_t signals = ShellSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (WaitForStopSignal()) onStop();
  });
}

bool ProgramShell::Stop() {
  if (stopped_) return true;
  // Set first, so a repeated Stop, the destructor, and the probe handler all see that stopping has
  // begun.
  stopped_ = true;
  const bool finished = endpoint_ ? endpoint_->Stop(kStopGrace) : true;
  if (admin_) admin_->Stop();
  if (watcher_.joinable()) {
    // Set before the signal, so the watcher sees it as soon as sigwait returns.
    finishing_ = true;
    pthread_kill(watcher_.native_handle(), SIGHUP);  // wakes its wait; not taken as a reload
    watcher_.join();
  }
  return finished;
}

}  // namespace qf
