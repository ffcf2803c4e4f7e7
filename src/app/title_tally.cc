/*
 * Counts found and not-found searches per title in 24 hourly slots, so that Top sums only the
 * slots still inside the window. Add finds or creates the title's entry in the pool-backed map,
 * resets a slot left over from an earlier day and bumps one counter. Once the map passes kTitles,
 * Add calls Shrink. Shrink first drops titles silent for the whole window, then, if there are
 * still too many, the least recently asked, down to nine tenths of kTitles.
 */
#include "app/title_tally.h"

#include <algorithm>

namespace qf {

// Whole hours since the epoch, truncated. The value serves as a slot's tag and, modulo 24, as its
// index.
std::int64_t TitleTally::HourOf(Clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::hours>(time.time_since_epoch()).count();
}

void TitleTally::Add(const Text& title, bool found, Clock::time_point now) {
  const std::int64_t hour = HourOf(now);
  auto it = titles_.find(std::string_view(title));
  if (it == titles_.end()) it = titles_.emplace(std::pmr::string(title, &pool_), Entry{}).first;
  Entry& entry = it->second;
  entry.lastHour = std::max(entry.lastHour, hour);
  // The index is the hour modulo 24. Hour 490000 goes to slot 16, which it shares with hour 489976
  // a day earlier; when that older tag is found there, the next line zeroes the slot before
  // counting.
  Hour& slot = entry.hours[static_cast<size_t>(hour % kWindow.count())];
  if (slot.hour != hour) slot = {hour, 0, 0};  // a day old: counted afresh
  ++(found ? slot.found : slot.notFound);
  if (titles_.size() > kTitles) Shrink(hour);
}

void TitleTally::Shrink(std::int64_t hour) {
  std::erase_if(titles_,
                [&](const auto& item) { return item.second.lastHour <= hour - kWindow.count(); });
  if (titles_.size() <= kTitles) return;
  // A tenth at a time, so that a crowd of new titles does not sort the whole map on every one.
  std::vector<std::pair<std::int64_t, const std::pmr::string*>> byLastHour;
  byLastHour.reserve(titles_.size());
  for (const auto& [title, entry] : titles_) byLastHour.emplace_back(entry.lastHour, &title);
  // Cutting to nine tenths rather than to kTitles keeps the next few new titles from triggering
  // another pass: at 10001 titles, 1001 go and 9000 stay.
  const size_t drop = titles_.size() - kTitles * 9 / 10;
  // Only a partition is needed: the `drop` smallest lastHour values end up first, in no set order.
  std::nth_element(byLastHour.begin(), byLastHour.begin() + static_cast<std::ptrdiff_t>(drop),
                   byLastHour.end());
  // The titles are copied first because each pointer refers to a map key, and erasing its element
  // destroys that key.
  std::vector<std::pmr::string> dropped;
  dropped.reserve(drop);
  for (size_t i = 0; i < drop; ++i) dropped.push_back(*byLastHour[i].second);
  for (const std::pmr::string& title : dropped) titles_.erase(title);
}

std::vector<TitleTally::Count> TitleTally::Top(size_t n, Clock::time_point now) const {
  // Counts the current hour and the 23 before it. Slots tagged earlier, or still at -1, are
  // skipped.
  const std::int64_t oldest = HourOf(now) - kWindow.count() + 1;
  std::vector<Count> counts;
  for (const auto& [title, entry] : titles_) {
    Count count{Text(title), 0, 0};
    for (const Hour& h : entry.hours) {
      if (h.hour < oldest) continue;
      count.found += h.found;
      count.notFound += h.notFound;
    }
    // A title whose hours have all left the window stays in the map but is not reported.
    if (count.found + count.notFound > 0) counts.push_back(std::move(count));
  }
  const auto moreAsked = [](const Count& a, const Count& b) {
    const unsigned askedA = a.found + a.notFound;
    const unsigned askedB = b.found + b.notFound;
    return askedA != askedB ? askedA > askedB : a.title < b.title;
  };
  const size_t kept = std::min(n, counts.size());
  std::partial_sort(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(kept),
                    counts.end(), moreAsked);
  counts.resize(kept);
  return counts;
}

}  // namespace qf
