/*
 * Computes the script's SHA-1 digest once, at construction, as lower-case hex, and builds EVALSHA
 * argument lists from it. IsUnknownScript recognises the NOSCRIPT error reply.
 */
#include "redis/redis_script.h"

#include <openssl/evp.h>

#include "text/lower_hex.h"

namespace qf {

RedisScript::RedisScript(std::string text) : text_(std::move(text)) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text_.data(), text_.size(), digest, &length, EVP_sha1(), nullptr);
  digest_ = LowerHex(digest, length);
}

std::vector<std::string> RedisScript::Command(const std::vector<std::string>& keys,
                                              const std::vector<std::string>& args) const {
  std::vector<std::string> argv;
  argv.reserve(3 + keys.size() + args.size());
  argv.push_back("EVALSHA");
  argv.push_back(digest_);
  // Redis uses the key count to split keys from arguments: with two keys and one argument, argv is
  // EVALSHA, digest, "2", k1, k2, a1.
  argv.push_back(std::to_string(keys.size()));
  argv.insert(argv.end(), keys.begin(), keys.end());
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

bool IsUnknownScript(std::string_view error) { return error.starts_with("NOSCRIPT"); }

}  // namespace qf
