/*
 * Decides, under one mutex, what the operator hears about Redis. Failed records the current
 * trouble in down_ and reports it unless the last line came less than kEvery ago, or it is a
 * refused password already said. Succeeded ends the outage and reports the end only when its start
 * was said. The static helpers read Redis error text and command names by their leading word,
 * ignoring case.
 */
#include "redis/redis_outage_log.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace qf {
namespace {

// Only `text` is upper-cased, so `word` must be upper case: "readonly You can't" matches
// "READONLY".
bool StartsWith(std::string_view text, std::string_view word) {
  return text.size() >= word.size() &&
         std::equal(word.begin(), word.end(), text.begin(), [](char a, char b) {
           return std::toupper(static_cast<unsigned char>(b)) == a;
         });
}

}  // namespace

void RedisOutageLog::Failed(Trouble trouble, std::string_view why) {
  const Clock::time_point now = now_();
  {
    std::lock_guard lock(mutex_);
    // Updated even when nothing is said, so Current gives the latest trouble.
    down_ = trouble;  // a new outage, or another kind of one
    if (said_ == Trouble::kRefusedPassword && trouble == Trouble::kRefusedPassword) return;
    // With a line at 0:00, a failure at 0:30 is not said, while one at 1:05 is.
    if (lastSaid_ && now - *lastSaid_ < kEvery) return;
    said_ = trouble;
    lastSaid_ = now;
  }
  if (report_) {
    report_(trouble == Trouble::kUnreachable      ? Said::kUnreachable
            : trouble == Trouble::kRefusingWrites ? Said::kRefusingWrites
                                                  : Said::kRefusedPassword,
            why);
  }
}

std::optional<RedisOutageLog::Trouble> RedisOutageLog::Current() const {
  std::lock_guard lock(mutex_);
  return down_;
}

void RedisOutageLog::Succeeded(bool wrote) {
  Trouble ended;
  {
    std::lock_guard lock(mutex_);
    if (!down_) return;
    // Reads succeeding while writes are refused leave the outage standing.
    if (*down_ == Trouble::kRefusingWrites && !wrote) return;
    ended = *down_;
    down_.reset();
    // An outage never said ends silently, and lastSaid_ stays as it was.
    if (!said_) return;
    said_.reset();
    // A new outage starting within kEvery of this line waits to be said.
    lastSaid_ = now_();
  }
  if (report_) {
    report_(ended == Trouble::kRefusingWrites ? Said::kAcceptingWritesAgain : Said::kReachableAgain,
            "");
  }
}

RedisOutageLog::Trouble RedisOutageLog::TroubleOf(std::string_view error) {
  for (std::string_view refusal : {"OOM", "READONLY", "MISCONF", "NOREPLICAS", "MASTERDOWN"}) {
    if (StartsWith(error, refusal)) return Trouble::kRefusingWrites;
  }
  for (std::string_view refusal : {"NOAUTH", "WRONGPASS", "NOPERM"}) {
    if (StartsWith(error, refusal)) return Trouble::kRefusedPassword;
  }
  return Trouble::kUnreachable;
}

bool RedisOutageLog::SaysNotThePrimary(std::string_view error) {
  return StartsWith(error, "READONLY") || StartsWith(error, "MASTERDOWN");
}

bool RedisOutageLog::Writes(std::string_view command) {
  // Any command not listed counts as a write, unknown ones included; the size check makes the
  // match whole-word, so "GETSET" is a write, not "GET".
  constexpr std::array<std::string_view, 9> kReads = {"GET",  "MGET", "EXISTS", "TTL",      "PTTL",
                                                      "PING", "KEYS", "ZSCORE", "SUBSCRIBE"};
  return std::none_of(kReads.begin(), kReads.end(), [&](std::string_view read) {
    return command.size() == read.size() && StartsWith(command, read);
  });
}

}  // namespace qf
