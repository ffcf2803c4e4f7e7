/*
 * Holds, per follower, either a mark that one message's answer is on its way or a queue of answers
 * for the follower's next texts, each entry lasting until its `until`. Expect sets the mark, Keep
 * or Forget ends it, and TakeNow hands answers out oldest first.
 */
#include "delivery/kept_answers.h"

namespace qf {

void LocalKeptAnswers::Expect(const std::string& follower, const std::string& message) {
  const Clock::time_point now = now_();
  DropExpired(now);
  Entry& entry = entries_[follower];
  // A live entry, holding answers or another message's mark, stays as it is; a new one has a
  // default `until`, which has already passed, so it is filled in.
  if (now < entry.until) return;
  entry = {message, {}, now + kOnItsWayFor};
}

void LocalKeptAnswers::Keep(const std::string& follower, const Text& answer) {
  const Clock::time_point now = now_();
  DropExpired(now);
  Entry& entry = entries_[follower];
  if (now >= entry.until) entry.answers.clear();  // what was kept before has expired
  // Clearing the message ends the on-its-way mark, so a later Forget for it leaves these answers.
  entry.message.clear();
  entry.answers.push_back(answer);
  entry.until = now + kKeptFor;
  Changed(follower);
}

void LocalKeptAnswers::Forget(const std::string& follower, const std::string& message) {
  const auto it = entries_.find(follower);
  // Only an entry still marked for this very message goes; one with answers, or marked for another
  // message, stays.
  if (it != entries_.end() && it->second.answers.empty() && it->second.message == message) {
    entries_.erase(it);
    Changed(follower);
  }
}

void LocalKeptAnswers::Drop(const std::string& follower) {
  if (entries_.erase(follower) > 0) Changed(follower);
}

KeptAnswers::Taken LocalKeptAnswers::TakeNow(const std::string& follower) {
  const Clock::time_point now = now_();
  DropExpired(now);
  const auto it = entries_.find(follower);
  // DropExpired sweeps at most once a minute, so an expired entry may still be in the map and is
  // checked here.
  if (it == entries_.end() || now >= it->second.until) return {};
  std::deque<Text>& answers = it->second.answers;
  if (answers.empty()) return {Taken::State::kOnItsWay, Text()};
  Taken taken{Taken::State::kAnswer, std::move(answers.front())};
  answers.pop_front();
  if (answers.empty()) entries_.erase(it);
  return taken;
}

void LocalKeptAnswers::DropExpired(Clock::time_point now) {
  if (now < nextSweep_) return;
  nextSweep_ = now + std::chrono::minutes(1);
  std::erase_if(entries_, [now](const auto& item) { return now >= item.second.until; });
}

}  // namespace qf
