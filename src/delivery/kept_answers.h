// Answers kept for a follower's next text. While WeChat will not take late replies for the
// account, WeChat's last delivery of a message whose answer is not ready gets a short text
// asking the follower to write again, and the answer, when it comes, is kept here for
// kKeptFor; the follower's next text message takes it as its reply. Between the last delivery
// and the answer the follower's entry says the answer is on its way (for kOnItsWayFor at most),
// so that a next text sent meanwhile waits for it instead of starting work of its own.
//
// One entry per follower (named by a digest, delivery/private_name.h: never the id). A follower
// with several answers kept (two messages that both missed their last deliveries) gets them one
// per text, oldest first; an answer taken is gone, so that it is given once. LocalKeptAnswers keeps
// them in this process; the Redis one (cluster/redis_kept_answers.h) for every instance naming the
// same Redis.
//
// Threads: one, the endpoint's I/O thread; `done` is called on it, possibly before Take returns,
// and always exactly once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "text/text.h"

namespace qf {

class KeptAnswers {
 public:
  static constexpr std::chrono::minutes kKeptFor{10};
  // Longer than any message's work (60 s), so that an entry of work that ended without a word
  // (its instance died) does not hold the follower's next text for long.
  static constexpr std::chrono::seconds kOnItsWayFor{65};

  struct Taken {
    enum class State : std::uint8_t {
      kNothing,   // nothing kept for the follower
      kAnswer,    // `answer`, now taken
      kOnItsWay,  // an answer is being worked on: ask again in a moment
    };
    State state = State::kNothing;
    Text answer{};
  };

  virtual ~KeptAnswers() = default;
  // The answer to `message` (a record name) will be kept for `follower`, unless the follower has
  // an entry already: answers kept, or another message's answer on its way (which a text waiting
  // for it would otherwise stop waiting for; should that message end with nothing, its entry goes
  // and the text is worked on by itself).
  virtual void Expect(const std::string& follower, const std::string& message) = 0;
  // Keeps `answer` (a text reply's text) for `follower`, after any kept already; the follower's
  // answers are kept kKeptFor from the last one kept.
  virtual void Keep(const std::string& follower, const Text& answer) = 0;
  // The work on `message` ended without an answer to keep: the follower's entry goes, when it
  // still waits for that message.
  virtual void Forget(const std::string& follower, const std::string& message) = 0;
  // The follower left (unsubscribed): whatever is kept or expected for them goes.
  virtual void Drop(const std::string& follower) = 0;
  // Takes the oldest answer kept for `follower`, or says there is none, or that one is on its
  // way.
  virtual void Take(const std::string& follower, std::function<void(Taken)> done) = 0;
  // `taken` was taken for `follower` on the message's arrival, in the ledger's trip: what this
  // store holds of its own comes first (and `taken`'s answer then waits for the next text).
  virtual Taken TakeWith(const std::string& follower, Taken taken) {
    (void)follower;
    return taken;
  }

  // Once, before any other call: `changed` is told each time a follower's entry may have changed
  // (an answer kept, or the wait for one ended), here or on another instance, so that a text
  // waiting for an answer on its way looks again; "" when any may have (the store was out of
  // touch and is back). Possibly from inside a call of this store: the one told must not call
  // back into it at once.
  void Watch(std::function<void(const std::string& follower)> changed) {
    changed_ = std::move(changed);
  }

 protected:
  void Changed(const std::string& follower) const {
    if (changed_) changed_(follower);
  }

 private:
  std::function<void(const std::string&)> changed_;
};

class LocalKeptAnswers : public KeptAnswers {
 public:
  using Clock = std::chrono::steady_clock;

  // `now` gives the time (tests move it).
  explicit LocalKeptAnswers(std::function<Clock::time_point()> now = Clock::now)
      : now_(std::move(now)) {}

  void Expect(const std::string& follower, const std::string& message) override;
  void Keep(const std::string& follower, const Text& answer) override;
  void Forget(const std::string& follower, const std::string& message) override;
  void Drop(const std::string& follower) override;
  void Take(const std::string& follower, std::function<void(Taken)> done) override {
    done(TakeNow(follower));
  }
  // At once: for this class, and for the Redis one while Redis is out of reach.
  Taken TakeNow(const std::string& follower);

  size_t size() const { return entries_.size(); }  // for tests

 private:
  struct Entry {
    std::string message;       // while on its way
    std::deque<Text> answers;  // once answered, oldest first
    Clock::time_point until;
  };

  // Entries whose time is up go, at most once a minute: the map stays as large as the last ten
  // minutes' followers who were kept an answer.
  void DropExpired(Clock::time_point now);

  const std::function<Clock::time_point()> now_;
  std::unordered_map<std::string, Entry> entries_;
  Clock::time_point nextSweep_{};
};

}  // namespace qf
