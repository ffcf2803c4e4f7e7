/*
 * Turns the program's arguments into a CommandLine, checking each option's value as it is read,
 * and fills the options left out from the settings file's "server" section. ParseCommandLine
 * handles the bare flags itself and hands each value-taking option, with the argument after it, to
 * SetValue, which checks the value, stores it and records the flag in `given`. ApplyServerSection
 * later runs the same SetValue on settings values for each flag not in `given`. So a command-line
 * value always wins, and a settings value is held to the same rules. The first failure stops the
 * work, with a one-line reason in `error`.
 */
#include "app/command_line.h"

#include <arpa/inet.h>

#include <charconv>

namespace qf {

const char* const kUsage =
    "usage: quillfern [--headless] [--listen ADDR] [--port N] [--settings PATH] [--workers N]\n"
    "                 [--admin ADDR:PORT]\n"
    "       quillfern [--settings PATH] --set KEY=VALUE [--set KEY=VALUE ...]\n"
    "       quillfern --help | --version\n";

namespace {

// The whole of `text` must parse as a Number within [low, high]. For example, "8080x" stops at
// 'x', so `end` falls short of the text's end and it fails. "70000" for unsigned short gives
// result_out_of_range.
template <typename Number>
bool ParseNumber(const std::string& text, Number low, Number high, Number& out) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
    return false;
  }
  // `out` is written only on success, so a refused value leaves the earlier value or the default
  // in place.
  out = value;
  return true;
}

// The value of an option that takes one (--listen, --port, --workers, --admin) into `line`;
// false with `error` for a value the option refuses.
bool SetValue(CommandLine& line, const std::string& flag, const std::string& text,
              std::string& error) {
  if (flag == "--listen") {
    in_addr parsed{};
    // inet_pton returns 1 only for a dotted IPv4 address; a host name or an IPv6 address gives 0.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) {
      error = "--listen takes an IPv4 address, not '" + text + "'";
      return false;
    }
    line.listenAddress = text;
  } else if (flag == "--port") {
    if (!ParseNumber<unsigned short>(text, 0, 65535, line.port)) {
      error = "--port takes a number from 0 to 65535, not '" + text + "'";
      return false;
    }
  } else if (flag == "--workers") {
    if (!ParseNumber<size_t>(text, 1, 100000, line.workers)) {
      error = "--workers takes a number from 1 to 100000, not '" + text + "'";
      return false;
    }
  } else if (flag == "--admin") {
    const size_t colon = text.rfind(':');
    in_addr parsed{};
    // adminPort is set inside this condition, by ParseNumber, only once the address has passed.
    if (colon == std::string::npos ||
        inet_pton(AF_INET, text.substr(0, colon).c_str(), &parsed) != 1 ||
        !ParseNumber<unsigned short>(text.substr(colon + 1), 0, 65535, line.adminPort)) {
      error = "--admin takes an IPv4 address and a port, ADDR:PORT, not '" + text + "'";
      return false;
    }
    line.adminAddress = text.substr(0, colon);
  } else if (flag == "--settings") {
    if (text.empty()) {
      error = "--settings takes a file path";
      return false;
    }
    line.settingsPath = text;
  } else if (flag == "--set") {
    // For an empty text, find gives npos, so front() is never reached. "=x" and "key" are refused,
    // while "key=" passes with an empty value.
    if (text.find('=') == std::string::npos || text.front() == '=') {
      error = "--set takes KEY=VALUE, not '" + text + "'";
      return false;
    }
    line.sets.push_back(text);
  } else {
    error = "unknown argument '" + flag + "'";
    return false;
  }
  // The flag is recorded only after success. --set and --settings are recorded too, though
  // ApplyServerSection never looks them up.
  line.given.insert(flag);
  return true;
}

}  // namespace

std::optional<CommandLine> ParseCommandLine(const std::vector<std::string>& args, bool hasDisplay,
                                            std::string& error) {
  CommandLine line;
  // The display only sets the default; --headless can turn headless on but nothing turns it off.
  line.headless = !hasDisplay;
  // A repeated option takes its last value, except --set, whose values accumulate in order.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--headless") {
      line.headless = true;
    } else if (arg == "--help") {
      line.help = true;
    } else if (arg == "--version") {
      line.version = true;
    } else if (arg == "--listen" || arg == "--port" || arg == "--settings" || arg == "--workers" ||
               arg == "--admin" || arg == "--set") {
      // A value-taking option given as the last argument is refused rather than reading past the
      // end.
      if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return std::nullopt;
      }
      // ++i consumes the value, so in "--port 8080 --headless" the loop next sees "--headless".
      if (!SetValue(line, arg, args[++i], error)) return std::nullopt;
    } else {
      error = "unknown argument '" + arg + "'";
      return std::nullopt;
    }
  }
  return line;
}

bool ApplyServerSection(CommandLine& line, const ProfileFile& file, std::string& error) {
  // Only these four keys come from the file; the settings path and --set never do.
  for (const char* key : {"listen", "port", "admin", "workers"}) {
    const std::string flag = "--" + std::string(key);
    if (line.given.contains(flag)) continue;
    const std::optional<Text> value = file.Find("server", key);
    // A missing or empty key leaves the command line's default untouched.
    if (!value || value->empty()) continue;
    // SetValue's message names the flag, and this prefix adds the key: "[server] port in the
    // settings: --port takes a number from 0 to 65535, not '...'".
    if (!SetValue(line, flag, *value, error)) {
      error = "[server] " + std::string(key) + " in the settings: " + error;
      return false;
    }
  }
  return true;
}

}  // namespace qf
