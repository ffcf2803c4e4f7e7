/*
 * Per follower, remembers either a message whose answer is on its way or an answer kept for their
 * next text, each until its own expiry.
 */
#include "callback/kept_answers.h"

namespace qf {

void LocalKeptAnswers::Expect(const std::string& follower, const std::string& message) {
  const Clock::time_point now = now_();
  DropExpired(now);
  Entry& entry = entries_[follower];
  // A kept answer still in time is not replaced by a newer message's expectation.
  if (entry.answered && now < entry.until) return;
  entry = {false, message, Text(), now + kOnItsWayFor};
}

void LocalKeptAnswers::Keep(const std::string& follower, const Text& answer) {
  const Clock::time_point now = now_();
  DropExpired(now);
  entries_[follower] = {true, std::string(), answer, now + kKeptFor};
}

void LocalKeptAnswers::Forget(const std::string& follower, const std::string& message) {
  const auto it = entries_.find(follower);
  // Only that same message's expectation goes; a kept answer or a later message's stays.
  if (it != entries_.end() && !it->second.answered && it->second.message == message) {
    entries_.erase(it);
  }
}

KeptAnswers::Taken LocalKeptAnswers::TakeNow(const std::string& follower) {
  const Clock::time_point now = now_();
  DropExpired(now);
  const auto it = entries_.find(follower);
  if (it == entries_.end() || now >= it->second.until) return {};
  if (!it->second.answered) return {Taken::State::kOnItsWay, Text()};
  Taken taken{Taken::State::kAnswer, std::move(it->second.answer)};
  entries_.erase(it);
  return taken;
}

void LocalKeptAnswers::DropExpired(Clock::time_point now) {
  // Sweeps at most once a minute, so TakeNow checks `until` itself.
  if (now < nextSweep_) return;
  nextSweep_ = now + std::chrono::minutes(1);
  std::erase_if(entries_, [now](const auto& item) { return now >= item.second.until; });
}

}  // namespace qf
