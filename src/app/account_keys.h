// The account's keys as the request path takes them: the EncodingAESKey decoded, and the Token
// and EncodingAESKey before the last change with the time until which they are still accepted
// (`[wechat] previous_token`, `previous_encoding_aes_key`, `previous_token_until`). A value that
// cannot be read is said on standard error once per load, never with the key itself. Any thread.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "app/service_settings.h"
#include "text/text.h"

namespace qf {

struct AccountKeySettings {
  Bytes aesKey;                   // empty without one
  Text previousToken;             // empty: the Token did not change
  Bytes previousAesKey;           // empty: the key did not change
  std::time_t previousUntil = 0;  // 0: the previous keys are not accepted
};

// The furthest ahead previous_token_until may be; a later time accepts nothing, and is said.
inline constexpr std::chrono::seconds kFurthestPreviousUntil = std::chrono::hours(24 * 30);

// A previous_token_until already past at `now` is said (the previous keys are not accepted), as
// is one more than kFurthestPreviousUntil ahead.
AccountKeySettings AccountKeysOf(const ServiceSettings& services,
                                 std::time_t now = std::time(nullptr));

// "YYYY-MM-DDTHH:MM:SSZ" or Unix seconds, as a Unix time; nullopt for anything else.
std::optional<std::time_t> ParseUntil(std::string_view text);

}  // namespace qf
