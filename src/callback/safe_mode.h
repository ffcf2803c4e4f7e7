// WeChat's safe mode: messages and replies encrypted with the account's EncodingAESKey.
//
// The key is the Base64 of the 43 characters and "=", 32 bytes; AES-256-CBC with the key's first
// 16 bytes as IV and no padding of the cipher's own. The plain text is 16 random bytes, the
// message's length (4 bytes, big-endian), the message (UTF-8 XML) and the AppID, padded to a
// multiple of 32 with 1 to 32 bytes each holding the pad's length. Pure functions; any thread.
#pragma once

#include <ctime>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace qf {

inline constexpr size_t kAesKeyBytes = 32;
inline constexpr size_t kRandomPrefixBytes = 16;

// The 32-byte key from the 43-character EncodingAESKey; nothing when it is not that.
std::optional<Bytes> DecodeEncodingAesKey(std::string_view encodingAesKey);

struct DecryptedMessage {
  Bytes message;  // UTF-8 XML
  Bytes appId;
};

// Nothing unless every part checks out: the Base64, a whole number of blocks, the padding (1 to
// 32, every pad byte equal), and the declared length within what is there.
std::optional<DecryptedMessage> DecryptMessage(std::string_view key, std::string_view encrypt);

// The Encrypt text for `message` with the given 16 random bytes.
Text EncryptMessage(std::string_view key, std::string_view message, std::string_view appId,
                    std::string_view random16);

// The sealed reply document: the Encrypt text, its msg_signature over Token, timestamp, nonce
// and Encrypt, the timestamp and the nonce.
Bytes SealedReply(std::string_view key, std::string_view token, std::string_view appId,
                  std::string_view message, std::string_view random16, std::time_t timestamp,
                  std::string_view nonce);

}  // namespace qf
