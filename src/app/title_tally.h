// How often followers asked for each movie title in the last 24 hours, and how often it was found
// and not found: what the operator's page lists as the most asked titles.
//
// Counts are kept per title by the hour, so that a title's count falls as its hours pass out of
// the window. At most kTitles titles are kept; past that, the titles asked least recently go
// first. Titles are the cleaned titles that were searched (never a follower's id or whole text).
//
// Threads: not safe by itself; its owner (app/status_board.h) holds a lock around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/text.h"

namespace qf {

class TitleTally {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr size_t kTitles = 10000;
  static constexpr std::chrono::hours kWindow{24};

  struct Count {
    Text title;
    unsigned found = 0;
    unsigned notFound = 0;
  };

  void Add(const Text& title, bool found, Clock::time_point now);
  // The `n` titles asked most often within the window, most asked first (ties: the title that
  // sorts first).
  std::vector<Count> Top(size_t n, Clock::time_point now) const;
  size_t size() const { return titles_.size(); }

 private:
  struct Hour {
    std::int64_t hour = 0;  // hours since the epoch
    unsigned found = 0;
    unsigned notFound = 0;
  };
  struct Entry {
    std::deque<Hour> hours;  // oldest first, within the window
  };

  static std::int64_t HourOf(Clock::time_point time);
  // Over kTitles: the titles not asked within the window go, then the least recently asked.
  void Shrink(std::int64_t hour);

  std::unordered_map<Text, Entry> titles_;
};

}  // namespace qf
