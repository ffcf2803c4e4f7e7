#include "callback/signature.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

#include "text/code_page.h"
#include "text/lower_hex.h"

namespace qf {

namespace {

// Fetched once: looking the algorithm up again for every digest costs more than the digest of a
// short text.
const EVP_MD* Sha1() {
  static EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return sha1;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

Text Sha1Hex(std::string_view text) {
  // Signatures are over digits, hex and Base64 and an ASCII token, as a rule: those are their own
  // UTF-8, and only other text is converted.
  const Text utf8 = IsAscii(text) ? Text(text) : ToUtf8(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (Sha1() == nullptr ||
      EVP_Digest(utf8.data(), utf8.size(), digest, &length, Sha1(), nullptr) != 1) {
    return Text();
  }
  return LowerHex(digest, length);
}

void SortTextsAscending(std::vector<Text>& texts) {
  std::vector<Text> sorted;
  sorted.reserve(texts.size());
  for (Text& x : texts) {
    if (sorted.empty() || !(x < sorted.back())) {
      sorted.push_back(std::move(x));
      continue;
    }
    if (!(sorted.front() < x)) {
      sorted.insert(sorted.begin(), std::move(x));
      continue;
    }
    // Binary search over 1-based positions, as the insertion has always worked.
    size_t lo = 1;
    size_t hi = sorted.size();
    size_t mid = (hi + 1) / 2;
    while (hi - lo >= 2) {
      if (x == sorted[mid - 1]) break;
      if (x < sorted[mid - 1]) {
        hi = mid;
      } else {
        lo = mid;
      }
      mid = (hi + lo) / 2;
    }
    const size_t at = sorted[mid - 1] < x ? mid : mid - 1;
    sorted.insert(sorted.begin() + static_cast<std::ptrdiff_t>(at), std::move(x));
  }
  texts = std::move(sorted);
}

Text SignatureOf(std::vector<Text> parts) {
  SortTextsAscending(parts);
  Text joined;
  for (const Text& part : parts) joined += part;
  return Sha1Hex(joined);
}

bool SameSignature(std::string_view received, std::string_view expected) {
  // The length of a SHA-1 in hex is no secret; the digits are compared in constant time.
  return !expected.empty() && received.size() == expected.size() &&
         CRYPTO_memcmp(received.data(), expected.data(), expected.size()) == 0;
}

}  // namespace qf
