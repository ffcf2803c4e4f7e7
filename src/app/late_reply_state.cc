/*
 * Holds whether late replies are off, why and until when, behind a mutex, and turns WeChat
 * errcodes into sorts. TurnOff picks the end time from the sort and hands it to Adopt, which only
 * ever lengthens an active off period. SettingsReloaded lifts only an account refusal. EncodeOff
 * and DecodeOff carry an Off value between instances as text.
 */
#include "app/late_reply_state.h"

#include <cstdio>
#include <ctime>

namespace qf {

LateReplySort SortLateReplyAnswer(long errcode) {
  switch (errcode) {
    case 0:
      return LateReplySort::kTaken;
    case 48001:
    case 40164:
    case 40125:
    case 40013:
      return LateReplySort::kAccount;
    case 45009:
      return LateReplySort::kQuota;
    case 45015:
    case 45047:
      return LateReplySort::kFollower;
    case -1:
    case 45011:
      return LateReplySort::kTransient;
    default:
      return LateReplySort::kOther;
  }
}

std::chrono::system_clock::time_point NextChinaMidnight(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  constexpr hours kChina{8};
  // The day is floored in China time: 20:00 UTC on day D is 04:00 on D+1 in China, so the result
  // is 00:00 on D+2 China time, which is 16:00 UTC on D+1.
  const auto chinaDays = floor<days>(now + kChina);
  return chinaDays + days(1) - kChina;
}

std::optional<LateReplyState::Off> LateReplyState::OffAt(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // An expired entry stays stored but is reported as on; Adopt treats it as on too.
  if (off_ && now < off_->until) return off_;
  return std::nullopt;
}

bool LateReplyState::TurnOff(long errcode, LateReplySort sort, Clock::time_point now) {
  const Clock::time_point until =
      sort == LateReplySort::kQuota ? NextChinaMidnight(now) : now + kAccountOffFor;
  return Adopt(Off{until, errcode, sort}, now);
}

bool LateReplyState::Adopt(const Off& off, Clock::time_point now) {
  // An end already past is ignored, for example a shared entry read after its end.
  if (now >= off.until) return false;
  std::lock_guard lock(mutex_);
  const bool wasOn = !off_ || now >= off_->until;
  // An active off period is replaced only by a later end. The result is true only when late
  // replies were on, so an extension is not logged again.
  if (!wasOn && off_->until >= off.until) return false;
  off_ = off;
  ++version_;
  return wasOn;
}

bool LateReplyState::SettingsReloaded() {
  std::lock_guard lock(mutex_);
  if (!off_ || off_->sort != LateReplySort::kAccount) return false;
  off_.reset();
  ++version_;
  return true;
}

std::uint64_t LateReplyState::Version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

std::string EncodeOff(const LateReplyState::Off& off) {
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(off.until.time_since_epoch()).count();
  return std::to_string(off.errcode) +
         (off.sort == LateReplySort::kQuota ? " quota " : " account ") + std::to_string(ms);
}

std::optional<LateReplyState::Off> DecodeOff(const std::string& text) {
  long errcode = 0;
  char sort[16] = {};
  long long ms = 0;
  // %15s fits the 16-byte buffer with its terminator; text without all three fields gives nothing.
  if (std::sscanf(text.c_str(), "%ld %15s %lld", &errcode, sort, &ms) != 3) return std::nullopt;
  const std::string kind = sort;
  if (kind != "quota" && kind != "account") return std::nullopt;
  return LateReplyState::Off{LateReplyState::Clock::time_point(std::chrono::milliseconds(ms)),
                             errcode,
                             kind == "quota" ? LateReplySort::kQuota : LateReplySort::kAccount};
}

std::string DescribeOff(const LateReplyState::Off& off) {
  const std::time_t until = std::chrono::system_clock::to_time_t(off.until);
  std::tm utc{};
  gmtime_r(&until, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  const std::string why = off.sort == LateReplySort::kQuota
                              ? "the day's quota of customer-service messages is spent"
                              : "WeChat refuses customer-service messages for this account as it "
                                "is set up (its type, the server's address, or the keys)";
  std::string line = "late replies off until " + std::string(stamp) + ": " + why + " (errcode " +
                     std::to_string(off.errcode) + ")";
  if (off.sort == LateReplySort::kAccount) line += "; SIGHUP tries again";
  return line;
}

}  // namespace qf
