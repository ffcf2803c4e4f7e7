#include "app/window_main.h"

#include <QApplication>
#include <QMetaObject>
#include <cstdio>

namespace qf {

bool StartEndpointFor(ConsoleWindow& window, ProgramShell& shell) {
  const EndpointOptions& options = shell.options();
  if (const std::error_code error = shell.Start(&window)) {
    // Everything else keeps working; the operator sees why nothing arrives.
    window.ShowServerState("cannot listen on " + options.listenAddress + ":" +
                           std::to_string(options.port) + ": " + error.message());
    return false;
  }
  window.ShowServerState("listening on " + options.listenAddress + ":" +
                         std::to_string(shell.Port()));
  return true;
}

int RunWindow(const CommandLine& line, const std::string& settingsPath, int argc, char** argv) {
  QApplication application(argc, argv);
  application.setApplicationName("Quillfern");
  ProgramShell shell({line.listenAddress, line.port, line.workers}, settingsPath);
  ConsoleWindow window(shell.program());
  window.SetStatusSource([&shell] { return shell.Status(); });
  // The window stays usable when the admin address cannot be opened; the reason is logged.
  if (StartEndpointFor(window, shell) && !line.adminAddress.empty()) {
    shell.StartAdmin(line.adminAddress, line.adminPort);
  }
  // A stop signal closes the program as closing the window does: the Qt loop ends first.
  shell.WatchSignals([&application] {
    QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
  });
  window.show();
  application.exec();
  if (!shell.Stop()) std::fputs("quillfern: stopped with requests unanswered\n", stderr);
  return 0;
}

}  // namespace qf
