// The operator's status, put together (EndpointProgram and StatusBoard fill it) and written for a
// person (one HTML page, whole, with a little inline CSS: nothing fetched from elsewhere) or for a
// program (JSON). Texts are UTF-8 here; the page escapes what it shows. Times are written in
// ISO 8601 (UTC). Pure; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/status_board.h"

namespace qf {

struct StatusReport {
  using Clock = std::chrono::system_clock;

  Clock::time_point now;
  // The settings file, and when it was last read.
  std::string settingsFile;
  Clock::time_point readAt;
  bool tokenSet = false;
  // Until when the previous Token (or EncodingAESKey) is still accepted; none when it is not.
  std::optional<Clock::time_point> previousTokenUntil;
  std::vector<std::string> placeholders;  // keys of services still on their placeholders
  std::string searchWord;                 // as the operator typed it
  std::string welcome;
  // The operator's own replies: keywords and menu buttons with a text.
  size_t keywords = 0;
  size_t menuKeys = 0;

  struct Service {
    bool open = false;  // calls to it fail at once
    std::optional<Clock::time_point> lastFailure;
    std::optional<double> medianMilliseconds;
  };
  std::vector<std::pair<std::string, Service>> services;  // by key

  bool lateRepliesOn = false;
  std::string lateRepliesWhyNot;  // "" while on

  size_t callbackIpCount = 0;
  std::optional<Clock::time_point> callbackIpsFetchedAt;  // none: never fetched

  bool paused = false;

  // The Redis the instances share ("" without one), and "shared", "unreachable", "refusing
  // writes" or "refused the password".
  std::string redisWhere;
  std::string redisState;

  std::vector<StatusBoard::Request> recent;  // newest first
  struct Title {
    std::string title;
    unsigned found = 0;
    unsigned notFound = 0;
  };
  std::vector<Title> titles;  // most asked first
  std::string titlesScope;    // what the titles count: which instances
};

// Adds what `lately` saw to `report`: the last requests, the services called (`open` says whether
// calls to one fail at once now) and the most asked titles.
void AddLately(StatusReport& report, StatusBoard::Snapshot lately,
               const std::function<bool(std::string_view service)>& open);

std::string StatusJson(const StatusReport& report);
std::string StatusHtml(const StatusReport& report);
// The short status a chat command answers with (UTF-8), a few lines for a phone.
std::string StatusText(const StatusReport& report);
// One line for the console window (UTF-8): late replies, the services down, the pause.
std::string StatusLine(const StatusReport& report);

// ISO 8601 in UTC, to the second: "2026-12-13T06:40:00Z".
std::string IsoTime(std::chrono::system_clock::time_point time);

}  // namespace qf
