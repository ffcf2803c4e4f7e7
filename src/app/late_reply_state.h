// Whether WeChat takes late replies for this account now, learnt from how it answers them.
//
// WeChat's errcodes are sorted (SortLateReplyAnswer): the account or its keys (48001: the account
// may not send customer-service messages, 40164: this server's address is not allowed, 40125 and
// 40013: wrong AppSecret or AppID) turn late replies off for kAccountOffFor or until the settings
// are reloaded; the daily quota (45009) until 00:00 China time; this follower (45015, 45047)
// drops that one answer; no answer, 45011 (busy), a time-out or a 5xx is worth one more try.
//
// Any thread. The state is this process's; the caller says when it changed (TurnOff's result) so
// that it is logged once.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace qf {

enum class LateReplySort : std::uint8_t {
  kTaken,      // errcode 0
  kAccount,    // late replies cannot work for the account as it is set up
  kQuota,      // the day's quota is spent
  kFollower,   // this follower cannot be sent to now
  kTransient,  // worth one more try
  kOther,      // refused for a reason of its own: this answer is dropped
};

// `errcode` as WeChatApi::ErrorCode gives it (-1: no answer, or not JSON).
LateReplySort SortLateReplyAnswer(long errcode);

// The next 00:00 in China (UTC+8, no daylight saving) after `now`.
std::chrono::system_clock::time_point NextChinaMidnight(std::chrono::system_clock::time_point now);

class LateReplyState {
 public:
  using Clock = std::chrono::system_clock;
  static constexpr std::chrono::hours kAccountOffFor{1};

  struct Off {
    Clock::time_point until;
    long errcode = 0;
    LateReplySort sort = LateReplySort::kAccount;
  };

  // Why late replies are off at `now`; nothing while they are on.
  std::optional<Off> OffAt(Clock::time_point now) const;
  // After WeChat answered `errcode` (sorted kAccount or kQuota) at `now`: off until the sort
  // says. True when this turned them off (they were on).
  bool TurnOff(long errcode, LateReplySort sort, Clock::time_point now);
  // Another instance's word (Decode of what it shared): taken when it keeps late replies off
  // longer than this instance knew. True when this turned them off.
  bool Adopt(const Off& off, Clock::time_point now);
  // The settings were reloaded: what the account's setup turned off is tried again; a spent
  // quota stays spent. True when something was turned back on.
  bool SettingsReloaded();
  // Raised by every change, for whoever caches what depends on it.
  std::uint64_t Version() const;

 private:
  mutable std::mutex mutex_;
  std::optional<Off> off_;     // guarded by mutex_
  std::uint64_t version_ = 0;  // guarded by mutex_
};

// A line for the log saying why late replies are off, and until when (UTC).
std::string DescribeOff(const LateReplyState::Off& off);

// The state as the instances share it ("ERRCODE account|quota UNTIL_MS"), and back; nothing for
// text that is not one.
std::string EncodeOff(const LateReplyState::Off& off);
std::optional<LateReplyState::Off> DecodeOff(const std::string& text);

}  // namespace qf
