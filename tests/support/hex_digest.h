// Digests as lower-case hex, computed for tests apart from the program's own code, so that a test
// checks the program against a second reading.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

namespace qf::testing {

inline std::string HexDigest(const EVP_MD* algorithm, std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, algorithm, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace qf::testing
