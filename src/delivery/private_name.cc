/*
 * Hashes the key with SHA-1 through OpenSSL's one-shot EVP_Digest and writes the digest as
 * lower-case hex.
 */
#include "delivery/private_name.h"

#include <openssl/evp.h>

#include "text/lower_hex.h"

namespace qf {

std::string PrivateNameOf(std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha1(), nullptr);
  return LowerHex(digest, length);
}

}  // namespace qf
