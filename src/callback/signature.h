// WeChat's signatures: the SHA-1 of its parts sorted and joined, as lower-case hex, and the
// comparison of a signature received with the one expected.
#pragma once

#include <string_view>
#include <vector>

#include "text/text.h"

namespace qf {

// Lower-case hex SHA-1 of the UTF-8 form of `text` (code page 936).
Text Sha1Hex(std::string_view text);

// Sorts ascending by byte order (a binary insertion sort; equal texts end up side by side).
void SortTextsAscending(std::vector<Text>& texts);

// Sha1Hex of the parts sorted and joined: the signature over Token, timestamp and nonce, and in
// safe mode over those and the Encrypt text.
Text SignatureOf(std::vector<Text> parts);

// Whether `received` is `expected`, in time that does not depend on where they differ.
bool SameSignature(std::string_view received, std::string_view expected);

}  // namespace qf
