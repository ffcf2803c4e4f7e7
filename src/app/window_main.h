// The program with its console window.
#pragma once

#include <string>

#include "app/command_line.h"
#include "app/console_window.h"
#include "app/program_shell.h"

namespace qf {

// Starts `shell`'s endpoint with `window` as its event sink and shows the outcome in the window;
// a port that cannot be opened leaves the window usable. False in that case.
bool StartEndpointFor(ConsoleWindow& window, ProgramShell& shell);

// Runs until the window is closed or SIGINT or SIGTERM comes; the exit status.
int RunWindow(const CommandLine& line, const std::string& settingsPath, int argc, char** argv);

}  // namespace qf
