/*
 * Turns the [wechat] settings into the keys the request path checks against: the current
 * EncodingAESKey decoded, and the previous Token and key with the time until which they still
 * count. A key or expiry that cannot be read is reported on standard error and left empty or zero,
 * so a bad setting narrows what is accepted instead of stopping the load. ParseUntil reads the
 * expiry either as Unix seconds or as a UTC timestamp.
 */
#include "app/account_keys.h"

#include <charconv>
#include <cstdio>
#include <string>

#include "callback/safe_mode.h"

namespace qf {
namespace {

// The decoded EncodingAESKey under `key`, or empty; a key that is set but not 43 Base64
// characters is said.
Bytes DecodedKey(const ServiceSettings& services, ServiceKeyName key, const char* whatThenHappens) {
  const std::string& text = services.ValueAt(key.index());
  // An unset key gives empty Bytes with no warning; only a malformed one is reported.
  if (text.empty()) return Bytes();
  std::optional<Bytes> decoded = DecodeEncodingAesKey(text);
  if (!decoded) {
    std::fprintf(stderr, "quillfern: warning: %s is not 43 Base64 characters; %s\n",
                 std::string(kServiceKeys[key.index()].key).c_str(), whatThenHappens);
    return Bytes();
  }
  return std::move(*decoded);
}

}  // namespace

std::optional<std::time_t> ParseUntil(std::string_view text) {
  long long seconds = 0;
  // Digits only are tried first: "1765432100" parses whole and is returned, and a negative count
  // is refused. Text with anything after the digits falls through to the timestamp form.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (!text.empty() && error == std::errc() && end == text.data() + text.size()) {
    return seconds >= 0 ? std::optional<std::time_t>(seconds) : std::nullopt;
  }
  std::tm utc{};
  char zone = 0;
  int consumed = 0;
  const std::string whole(text);
  // %n records how many characters were read, and requiring that count to equal the length refuses
  // any text after the Z. A seconds value of 60 is allowed for a leap second.
  if (std::sscanf(whole.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &utc.tm_year, &utc.tm_mon,
                  &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &zone, &consumed) != 7 ||
      zone != 'Z' || static_cast<size_t>(consumed) != whole.size() || utc.tm_mon < 1 ||
      utc.tm_mon > 12 || utc.tm_mday < 1 || utc.tm_mday > 31 || utc.tm_hour > 23 ||
      utc.tm_min > 59 || utc.tm_sec > 60) {
    return std::nullopt;
  }
  // tm counts years from 1900 and months from 0: year Y becomes Y - 1900, and month 1 becomes 0.
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  // timegm reads the tm as UTC, whereas mktime would use the local zone.
  return timegm(&utc);
}

AccountKeySettings AccountKeysOf(const ServiceSettings& services, std::time_t now) {
  AccountKeySettings keys;
  keys.aesKey = DecodedKey(services, "encoding_aes_key", "safe-mode deliveries get no reply");
  keys.previousToken = services.Get("previous_token");
  keys.previousAesKey = DecodedKey(services, "previous_encoding_aes_key",
                                   "it is not tried for deliveries the current key cannot open");
  const std::string& until = services.Get("previous_token_until");
  // Empty: not accepted, as the operator lets the change lapse.
  if ((keys.previousToken.empty() && keys.previousAesKey.empty()) || until.empty()) return keys;
  const std::optional<std::time_t> when = ParseUntil(until);
  // The limit is now plus 2,592,000 seconds (30 days); a time past it leaves previousUntil at 0.
  if (when && *when > now + kFurthestPreviousUntil.count()) {
    // A change of keys takes minutes: this far ahead is a slip (milliseconds for seconds), and
    // would keep the old Token valid for years.
    std::fprintf(stderr,
                 "quillfern: warning: previous_token_until '%s' is more than 30 days ahead: the "
                 "previous keys are not accepted\n",
                 until.c_str());
  } else if (when) {
    // A past time is stored as it is, with the warning below.
    keys.previousUntil = *when;
    if (*when <= now) {
      std::fprintf(stderr,
                   "quillfern: warning: previous_token_until '%s' is past: the previous keys are "
                   "no longer accepted\n",
                   until.c_str());
    }
  } else {
    std::fprintf(stderr,
                 "quillfern: warning: previous_token_until '%s' is neither "
                 "YYYY-MM-DDTHH:MM:SSZ nor Unix seconds: the previous keys are not accepted\n",
                 until.c_str());
  }
  return keys;
}

}  // namespace qf
