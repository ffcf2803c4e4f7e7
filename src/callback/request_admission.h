// Whether a request may be answered at all, before anything of it is believed: the checks that
// keep out whoever is not WeChat. Pure; any thread.
//
//   no Token          every request is refused: a signature over an empty Token can be made by
//                     anyone
//   unlisted address  under CallbackIpCheck::kEnforce, with a list fetched less than
//                     kCallbackListTrusted ago, a client outside WeChat's callback addresses is
//                     refused; otherwise (kLog, or a list too old to trust) it is answered and
//                     marked, so it is counted
//   malformed query   a verification, or a POST when signatures are checked, whose timestamp is
//                     missing, empty or not all digits, or whose nonce is missing or empty: the
//                     signature covers the two joined, so a seen query re-cut elsewhere (its
//                     timestamp moved into its nonce) would verify and escape the clock
//   stale timestamp   such a request whose timestamp is further than maxClockSkew from `now`: a
//                     signed query must not be replayed later with another body
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string_view>

#include "callback/answer.h"
#include "callback/message_dispatch.h"
#include "callback/request_opening.h"

namespace qf {

inline constexpr std::chrono::hours kCallbackListTrusted{48};

struct Admission {
  std::optional<Outcome> refused;  // why the request gets the empty reply and nothing else
  bool unlistedAddress = false;    // answered, but not from WeChat's callback addresses
};

Admission AdmitRequest(std::string_view requestText, Route route, std::string_view client,
                       const EndpointSettings& settings, std::time_t now);

}  // namespace qf
