// What became of an answer handed to the customer-service API as a late reply
// (EndpointHooks::sendLate).
#pragma once

#include <cstdint>

namespace qf {

enum class LateSend : std::uint8_t {
  kSent,    // WeChat took it
  kFailed,  // it did not go out, and will not for this follower: the answer is dropped
  // WeChat takes no late replies for the account now (it refused them, or its quota is spent):
  // the answer is kept for the follower's next text when the settings allow
  kUnavailable,
};

}  // namespace qf
