#include "text/base64.h"

#include <openssl/evp.h>

namespace qf {

Text Base64Encode(std::string_view data) {
  if (data.empty()) return Text();
  Text out(4 * ((data.size() + 2) / 3) + 1, '\0');  // EVP_EncodeBlock adds a terminating zero
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(data.data()),
                                      static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return Bytes();
  size_t padding = 0;
  while (padding < 2 && text[text.size() - 1 - padding] == '=') ++padding;
  // EVP_DecodeBlock takes "=" as a zero sextet wherever it stands, and leading blanks: the
  // alphabet is checked here so that only canonical text decodes.
  for (size_t i = 0; i + padding < text.size(); ++i) {
    const char c = text[i];
    const bool inAlphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                            (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (!inAlphabet) return std::nullopt;
  }
  Bytes out(text.size() / 4 * 3, '\0');
  const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<int>(text.size()));
  if (written < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding's zero bytes too.
  out.resize(static_cast<size_t>(written) - padding);
  return out;
}

}  // namespace qf
