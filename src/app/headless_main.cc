/*
 * Runs the program without the window: a ProgramShell listens as the command line says, the
 * operator endpoints start when an admin address is given, and the shell runs until a stop signal
 * arrives.
 */
#include "app/headless_main.h"

#include <cstdio>

#include "app/program_shell.h"

namespace qf {

int RunHeadless(const CommandLine& line, const std::string& settingsPath) {
  ProgramShell shell({line.listenAddress, line.port, line.workers}, settingsPath);
  if (const std::error_code error = shell.Start(nullptr)) {
    std::fprintf(stderr, "quillfern: cannot listen on %s:%u: %s\n", line.listenAddress.c_str(),
                 static_cast<unsigned>(line.port), error.message().c_str());
    return 3;
  }
  if (!line.adminAddress.empty() && !shell.StartAdmin(line.adminAddress, line.adminPort)) {
    return 3;
  }
  shell.WaitForStopSignal();
  // Requests left unanswered at stop are only logged; the exit status stays 0, while a failed
  // listen or admin start gives 3.
  if (!shell.Stop()) std::fputs("quillfern: stopped with requests unanswered\n", stderr);
  return 0;
}

}  // namespace qf
