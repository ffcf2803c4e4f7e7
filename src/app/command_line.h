// The program's command line (see README): options, defaults and their errors, and the settings'
// section "server" that fills in what the command line leaves out.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/private_profile.h"

namespace qf {

struct CommandLine {
  bool headless = false;
  std::string listenAddress = "0.0.0.0";
  unsigned short port = 80;
  std::string settingsPath;  // empty: gzh.ini beside the executable
  size_t workers = 4096;
  // --admin ADDR:PORT: the operator's endpoints (/healthz, /metrics); off when empty.
  std::string adminAddress;
  unsigned short adminPort = 0;
  bool help = false;
  bool version = false;
  // --set KEY=VALUE, in the order given: written into the settings file, then the program ends.
  std::vector<std::string> sets;
  // The options given a value ("--port"...): a flag wins over the settings' section "server".
  std::set<std::string> given;
};

// Parses argv[1..]; on a bad argument returns nothing and sets `error` to a one-line reason.
// `hasDisplay` decides the default of --headless.
std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, bool hasDisplay,
                                            std::string& error);

// Fills what the command line left out (--listen, --port, --admin, --workers) from the settings'
// section "server" (keys listen, port, admin, workers); false with `error` for a value the flag
// would refuse, naming the key.
bool ApplyServerSection(CommandLine& line, const ProfileFile& file, std::string& error);

extern const char* const kUsage;

}  // namespace qf
