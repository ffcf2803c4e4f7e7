// Decides when the operator hears what is wrong with Redis, and what: it cannot be reached, it
// answers but refuses to store (out of memory, read-only, a failed save), or it refused the
// password. An outage is said at its start and then at most once a minute while it lasts (a
// refused password once only: it does not mend by itself), and its end once. One that begins
// within a minute of the last line is not said until it has lasted a minute (nor its end), so an
// outage that flickers costs two lines a minute at most; an outage said that goes on as another
// kind (a demoted primary refuses writes, then closes the connection) is not said again, and its
// end is. Reads that succeed while writes are refused do not end an outage of writes; only a
// write that succeeds does.
//
// What is said goes to `report` (the program's observers: the log line is the access log's).
// One per Redis, shared by every connection to it. Any thread; `report` is called without a lock
// held.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

namespace qf {

class RedisOutageLog {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Trouble { kUnreachable, kRefusingWrites, kRefusedPassword };
  enum class Said {
    kUnreachable,
    kRefusingWrites,
    kRefusedPassword,
    kReachableAgain,
    kAcceptingWritesAgain
  };
  // What is said, and why (empty when an outage ended).
  using Report = std::function<void(Said said, std::string_view why)>;
  static constexpr std::chrono::minutes kEvery{1};

  // `now` gives the time (tests move it).
  explicit RedisOutageLog(Report report, std::function<Clock::time_point()> now = Clock::now)
      : report_(std::move(report)), now_(std::move(now)) {}

  void Failed(Trouble trouble, std::string_view why);
  // A command succeeded; `wrote` when it stores (anything but a read).
  void Succeeded(bool wrote);

  // The trouble going on now, said or not; nullopt while all is well.
  std::optional<Trouble> Current() const;

  // What an error reply of Redis (its text) says is wrong.
  static Trouble TroubleOf(std::string_view error);
  // Whether an error reply says this server is no longer the primary (READONLY, MASTERDOWN): the
  // connection should go, and the next one look for the primary again.
  static bool SaysNotThePrimary(std::string_view error);
  // Whether the command named (its first word) stores anything.
  static bool Writes(std::string_view command);

 private:
  const Report report_;
  const std::function<Clock::time_point()> now_;
  mutable std::mutex mutex_;
  // State below is guarded by mutex_.
  std::optional<Trouble> down_;
  std::optional<Trouble> said_;  // the outage going on was said, as this
  std::optional<Clock::time_point> lastSaid_;
};

}  // namespace qf
