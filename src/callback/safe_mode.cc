/*
 * Implements the safe-mode cipher on OpenSSL's AES-256-CBC. Crypt runs whole blocks with the
 * cipher's own padding switched off, and the functions around it add and check the format's
 * framing. DecryptMessage undoes, in order, the Base64, the cipher, the padding, the random prefix
 * and the length, then splits what is left into message and AppID. EncryptMessage builds the same
 * layout in reverse, and SealedReply wraps its Encrypt text in the reply document signed with the
 * Token.
 */
#include "callback/safe_mode.h"

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "callback/signature.h"
#include "text/base64.h"

namespace qf {
namespace {

// kBlockBytes is the AES block. kPadMultiple is the format's pad unit: twice the block, so padded
// text is always whole blocks.
constexpr size_t kBlockBytes = 16;
constexpr size_t kPadMultiple = 32;
constexpr size_t kLengthBytes = 4;

// Fetched once, for the same reason as the digest.
const EVP_CIPHER* Aes256Cbc() {
  // The static is initialised once, on the first call. A failed fetch stays null and makes every
  // later Crypt return nothing.
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
  return cipher;
}

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// AES-256-CBC over whole blocks, IV the key's first 16 bytes; nothing if OpenSSL fails.
std::optional<Bytes> Crypt(std::string_view key, std::string_view input, bool encrypt) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
  const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
  // The key doubles as IV; only its first 16 bytes are read for it, the cipher's IV length. With
  // padding off, input that is not whole blocks makes the final call fail.
  if (!context || key.size() != kAesKeyBytes || Aes256Cbc() == nullptr ||
      EVP_CipherInit_ex(context.get(), Aes256Cbc(), nullptr, keyBytes, keyBytes, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
    return std::nullopt;
  }
  // One extra block of room covers what EVP_CipherUpdate may write beyond the input's size.
  Bytes output(input.size() + kBlockBytes, '\0');
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(context.get(), reinterpret_cast<unsigned char*>(output.data()), &written,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1 ||
      EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(output.data()) + written,
                         &last) != 1) {
    return std::nullopt;
  }
  output.resize(static_cast<size_t>(written + last));
  return output;
}

}  // namespace

std::optional<Bytes> DecodeEncodingAesKey(std::string_view encodingAesKey) {
  // 43 characters plus "=" make 44 Base64 characters, which decode to 33 bytes less the one the
  // pad stands for: 32.
  if (encodingAesKey.size() != 43) return std::nullopt;
  std::optional<Bytes> key = Base64Decode(std::string(encodingAesKey) + "=");
  if (!key || key->size() != kAesKeyBytes) return std::nullopt;
  return key;
}

std::optional<DecryptedMessage> DecryptMessage(std::string_view key, std::string_view encrypt) {
  const std::optional<Bytes> cipher = Base64Decode(encrypt);
  // An empty or partial-block cipher text is rejected before OpenSSL is asked.
  if (!cipher || cipher->empty() || cipher->size() % kBlockBytes != 0) return std::nullopt;
  const std::optional<Bytes> plain = Crypt(key, *cipher, false);
  if (!plain) return std::nullopt;
  // The last byte names the pad. For example, 0x05 means the last five bytes must each be 0x05.
  // The size check keeps the loop from starting before the text.
  const size_t pad = static_cast<unsigned char>(plain->back());
  if (pad < 1 || pad > kPadMultiple || pad > plain->size()) return std::nullopt;
  for (size_t i = plain->size() - pad; i < plain->size(); ++i) {
    if (static_cast<unsigned char>((*plain)[i]) != pad) return std::nullopt;
  }
  const std::string_view content = std::string_view(*plain).substr(0, plain->size() - pad);
  // At least 20 bytes must remain: the 16-byte random prefix and the 4-byte length.
  if (content.size() < kRandomPrefixBytes + kLengthBytes) return std::nullopt;
  size_t length = 0;
  for (size_t i = 0; i < kLengthBytes; ++i) {
    // Big-endian: the bytes 00 00 01 2C give 300.
    length = (length << 8) | static_cast<unsigned char>(content[kRandomPrefixBytes + i]);
  }
  const std::string_view rest = content.substr(kRandomPrefixBytes + kLengthBytes);
  if (length > rest.size()) return std::nullopt;
  // Everything after the declared message is returned as the AppID; it is not compared here.
  return DecryptedMessage{Bytes(rest.substr(0, length)), Bytes(rest.substr(length))};
}

Text EncryptMessage(std::string_view key, std::string_view message, std::string_view appId,
                    std::string_view random16) {
  Bytes plain(random16);
  const auto length = static_cast<uint32_t>(message.size());
  for (int shift = 24; shift >= 0; shift -= 8) {
    plain.push_back(static_cast<char>((length >> shift) & 0xFF));
  }
  plain.append(message);
  plain.append(appId);
  // For example, 16 + 4 + 300 + 18 = 338 bytes; 338 % 32 = 18, so 14 bytes of 0x0E give 352. Text
  // that is already a multiple of 32 gets a full 32, so the pad is never 0.
  const size_t pad = kPadMultiple - plain.size() % kPadMultiple;  // 1 to 32
  plain.append(pad, static_cast<char>(pad));
  const std::optional<Bytes> cipher = Crypt(key, plain, true);
  // If OpenSSL fails, the Encrypt text is empty, and SealedReply then returns empty bytes.
  return cipher ? Base64Encode(*cipher) : Text();
}

Bytes SealedReply(std::string_view key, std::string_view token, std::string_view appId,
                  std::string_view message, std::string_view random16, std::time_t timestamp,
                  std::string_view nonce) {
  const Text encrypt = EncryptMessage(key, message, appId, random16);
  if (encrypt.empty()) return Bytes();
  const Text time = std::to_string(timestamp);
  // SignatureOf sorts the four parts before hashing, so their order here does not matter.
  const Text signature = SignatureOf({Text(token), time, Text(nonce), encrypt});
  return "<xml><Encrypt><![CDATA[" + encrypt + "]]></Encrypt><MsgSignature><![CDATA[" + signature +
         "]]></MsgSignature><TimeStamp>" + time + "</TimeStamp><Nonce><![CDATA[" + Text(nonce) +
         "]]></Nonce></xml>";
}

}  // namespace qf
