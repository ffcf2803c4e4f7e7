// How often followers asked for each movie title in the last 24 hours, and how often it was found
// and not found: what the operator's page lists as the most asked titles.
//
// Counts are kept per title by the hour, so that a title's count falls as its hours pass out of
// the window. At most kTitles titles are kept; past that, the titles asked least recently go
// first. Titles are the cleaned titles that were searched (never a follower's id or whole text).
// Everything it keeps lives in a memory pool of its own: titles added one by one through a burst
// would otherwise pin the pages the burst's messages used, long after they are gone.
//
// Threads: not safe by itself; its owner (app/status_board.h) holds a lock around every call.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory_resource>
#include <string>
#include <string_view>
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
    std::int64_t hour = -1;  // hours since the epoch; -1: unused
    unsigned found = 0;
    unsigned notFound = 0;
  };
  struct Entry {
    std::int64_t lastHour = 0;
    std::array<Hour, 24> hours{};  // by hour of the day: the window's hours, each in its own
  };
  static_assert(kWindow.count() == 24, "one slot an hour of the window");

  static std::int64_t HourOf(Clock::time_point time);
  // Over kTitles: the titles not asked within the window go, then the least recently asked.
  void Shrink(std::int64_t hour);

  std::pmr::unsynchronized_pool_resource pool_;  // first: made before, and gone after, the rest
  // Looked up by any string, so that a title asked again costs no copy of itself.
  struct TitleHash {
    using is_transparent = void;
    size_t operator()(std::string_view title) const { return std::hash<std::string_view>()(title); }
  };
  std::pmr::unordered_map<std::pmr::string, Entry, TitleHash, std::equal_to<>> titles_{&pool_};
};

}  // namespace qf
