// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), as proxy credentials and
// WeChat's safe mode need.
#pragma once

#include <optional>
#include <string_view>

#include "text/text.h"

namespace qf {

Text Base64Encode(std::string_view data);

// Strict: nothing when `text` is not whole Base64 (a length that is not a multiple of four, a
// character outside the alphabet, padding anywhere but at the end).
std::optional<Bytes> Base64Decode(std::string_view text);

}  // namespace qf
