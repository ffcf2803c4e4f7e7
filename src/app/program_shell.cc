#include "app/program_shell.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <mutex>

namespace qf {
namespace {

sigset_t ShellSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

// One line per request: time, client, kind, what was sent, reply bytes, milliseconds. Never the
// follower's text.
void WriteAccessLine(const AccessRecord& record) {
  static std::mutex mutex;
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "%s %s %.*s %.*s %zuB %.1fms\n", stamp, record.clientAddress.c_str(),
               static_cast<int>(record.kind.size()), record.kind.data(),
               static_cast<int>(record.sent.size()), record.sent.data(), record.replyBytes,
               record.milliseconds);
}

}  // namespace

void ProgramShell::BlockSignals() {
  const sigset_t signals = ShellSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

ProgramShell::ProgramShell(EndpointOptions options, const std::string& settingsPath)
    : options_(std::move(options)), program_(settingsPath) {}

ProgramShell::~ProgramShell() { Stop(); }

std::error_code ProgramShell::Start(EndpointEvents* events) {
  auto endpoint = std::make_unique<Endpoint>(options_, program_.Hooks(events, WriteAccessLine));
  if (const std::error_code error = endpoint->Start()) return error;
  endpoint_ = std::move(endpoint);
  std::printf("listening on %s:%u\n", options_.listenAddress.c_str(),
              static_cast<unsigned>(endpoint_->Port()));
  std::fflush(stdout);
  return {};
}

unsigned short ProgramShell::Port() const { return endpoint_ ? endpoint_->Port() : 0; }

void ProgramShell::Reload() {
  if (program_.Reload()) {
    std::fputs("quillfern: settings reloaded\n", stderr);
  } else {
    std::fputs(
        "quillfern: settings not reloaded: the file cannot be read just now (out of "
        "descriptors or memory); the last values stay\n",
        stderr);
  }
}

bool ProgramShell::WaitForStopSignal() {
  const sigset_t signals = ShellSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) != 0) continue;
    if (finishing_) return false;
    if (signal != SIGHUP) return true;
    Reload();
  }
}

void ProgramShell::WatchSignals(std::function<void()> onStop) {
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
  stopped_ = true;
  const bool finished = endpoint_ ? endpoint_->Stop(kStopGrace) : true;
  if (watcher_.joinable()) {
    finishing_ = true;
    pthread_kill(watcher_.native_handle(), SIGHUP);  // wakes its wait; not taken as a reload
    watcher_.join();
  }
  return finished;
}

}  // namespace qf
