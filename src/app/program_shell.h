// What every way of running the program shares, headless or with the window: the settings and
// services (EndpointProgram), the endpoint, the access log on standard error, SIGHUP to reload
// the settings, and SIGINT or SIGTERM to stop with a grace of kStopGrace in all.
//
// Signals: BlockSignals must run on the main thread before any other thread starts, so that every
// thread inherits the mask and only the shell's wait takes SIGHUP, SIGINT and SIGTERM. A shell
// used without them (in tests) simply never sees a signal.
//
// Threads: one thread owns the shell and calls Start, the waits and Stop; Port and program()
// may be used from any thread once started.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "app/access_log.h"
#include "app/admin_server.h"
#include "app/endpoint_program.h"
#include "app/periodic_task.h"
#include "app/program_metrics.h"
#include "app/status_board.h"
#include "app/status_report.h"
#include "delivery/endpoint.h"

namespace qf {

class ProgramShell {
 public:
  static constexpr std::chrono::seconds kStopGrace{5};

  static void BlockSignals();

  // Loads the settings and services (warnings go to standard error).
  ProgramShell(EndpointOptions options, const std::string& settingsPath);
  ~ProgramShell();  // as Stop
  ProgramShell(const ProgramShell&) = delete;
  ProgramShell& operator=(const ProgramShell&) = delete;

  EndpointProgram& program() { return program_; }
  const EndpointOptions& options() const { return options_; }

  // Opens the port and starts answering; `window` (may be null) observes the endpoint beside the
  // access log and the metrics, and must outlive Stop. On success prints "listening on ADDR:PORT"
  // on standard output; otherwise the error says why the port cannot be opened.
  std::error_code Start(EndpointObserver* window);
  // The port listened on; 0 before a successful Start.
  unsigned short Port() const;

  // After Start: the operator's endpoints (/healthz, /metrics) on their own address. On success
  // prints "admin on ADDR:PORT" on standard output; otherwise says why on standard error and
  // returns false.
  bool StartAdmin(const std::string& address, unsigned short port);

  // Any thread: the operator's status, the program's and what happened lately.
  StatusReport Status();

  // Blocks until SIGINT or SIGTERM, reloading the settings on every SIGHUP meanwhile. False when
  // it returned because Stop asked it to.
  bool WaitForStopSignal();
  // WaitForStopSignal on a thread of the shell's own, calling `onStop` from that thread when a
  // stop signal comes. At most once.
  void WatchSignals(std::function<void()> onStop);

  // Stops the endpoint (Endpoint::Stop with kStopGrace) and the signal watcher. True when every
  // request was answered within the grace. Later calls do nothing.
  bool Stop();

 private:
  void Reload();

  const EndpointOptions options_;
  AccessLog accessLog_;
  ProgramMetrics metrics_;
  StatusBoard board_;  // what the status page shows of what happened lately
  // What the whole program observes; the endpoint's add the window, when there is one.
  ProgramFanout programObservers_{&accessLog_, &metrics_, &board_};
  EndpointProgram program_;
  std::unique_ptr<ObserverFanout> endpointObservers_;
  std::unique_ptr<Endpoint> endpoint_;
  std::unique_ptr<AdminServer> admin_;
  // After a burst, what the allocator holds free goes back to the system.
  PeriodicTask memoryRelease_;
  std::thread watcher_;
  std::atomic<bool> finishing_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace qf
