// The two string types every subsystem speaks.
#pragma once

#include <string>
#include <string_view>

namespace qf {

// Text in code page 936: a byte from 0x81 to 0xFE starts a two-byte character, every other byte
// stands alone (0x80 is the euro sign). Positions handed across the helpers are 1-based byte
// positions; -1 is "not found".
using Text = std::string;

// A raw byte buffer: HTTP bodies in and out, UTF-8 or UTF-16 data before conversion.
using Bytes = std::string;

inline constexpr int kNotFound = -1;

// Whether `c` starts a two-byte character of code page 936.
inline constexpr bool IsLeadByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x81 && byte <= 0xFE;
}

}  // namespace qf
