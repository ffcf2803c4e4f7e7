// Safe mode against the published vectors, and deliveries that must not open.
#include "callback/safe_mode.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "callback/signature.h"
#include "testdata/safe_mode_vectors.h"
#include "text/base64.h"

namespace qf {
namespace {

namespace v = testing::vectors;

// value() throws std::bad_optional_access when the key does not decode, so a bad vector stops the
// test loudly.
Bytes Key(std::string_view encodingAesKey) { return DecodeEncodingAesKey(encodingAesKey).value(); }

// Each row pairs a Token, timestamp, nonce and Encrypt value with an expected hex signature. Rows
// "two, short" and "two, reply" share Token, timestamp and nonce but differ in Encrypt and
// signature, so Encrypt is part of what is signed.
TEST(SafeModeVectors, Signatures) {
  struct Case {
    const char* name;
    std::string_view token, timestamp, nonce, encrypt, expected;
  };
  const Case cases[] = {
      {"one", v::kToken1, "1458300676", "260774613", v::kEncrypt1,
       "4f3ad57b6989f09f4eb392acce4f9e93942ed890"},
      {"two, short", v::kToken1, "1409304348", "xxxxxx", v::kShortEncrypt2,
       "82c962d39941aa48552f90ef55aa323dc620cc10"},
      {"two, reply", v::kToken1, "1409304348", "xxxxxx", v::kReplyEncrypt2,
       "ea88b765074e41eb8c7a75b449db34fa2fd560d5"},
      {"three, encrypt", v::kToken3, "1411525903", "461056294", v::kEncrypt3,
       "407518b7649e86ef23978113f92d27afa9296533"},
      {"three, decrypt", v::kToken3, "1411525903", "461056294", v::kDecrypt3,
       "74d92dfeb87ba7c714f89d98870ae5eb62dff26d"},
      {"three, echostr", v::kToken3, "1411443780", "437374425", v::kEchostr3,
       "dd6b9c95b495b3f7e2901bfbc76c664930ffdb96"},
      {"four", v::kToken4, "1409735669", "1320562132", v::kEncrypt4,
       "5d197aaffba7e9b25a30732f161a50dee96bd5fa"},
  };
  for (const Case& c : cases) {
    // SignatureOf takes the four parts as one list of Text.
    const Text signature =
        SignatureOf({Text(c.token), Text(c.timestamp), Text(c.nonce), Text(c.encrypt)});
    EXPECT_TRUE(SameSignature(c.expected, signature)) << c.name;
  }
  // One digit of the nonce off.
  EXPECT_FALSE(SameSignature(
      "dd6b9c95b495b3f7e2901bfbc76c664930ffdb96",
      SignatureOf({Text(v::kToken3), "1411443780", "437374424", Text(v::kEchostr3)})));
}

// Each row checks the AppID and that the named fragments appear in the opened message; one vector
// is then compared whole.
TEST(SafeModeVectors, Decrypt) {
  struct Case {
    const char* name;
    std::string_view key, encrypt, appId;
    std::vector<std::string_view> holds;
  };
  const Case cases[] = {
      {"one",
       v::kKey1,
       v::kEncrypt1,
       v::kAppId1,
       {"<ToUserName><![CDATA[asdasdasd]]></ToUserName>",
        "<FromUserName><![CDATA[asdasdasdsadasd]]></FromUserName>",
        "<CreateTime>1234567898</CreateTime>", "<Content><![CDATA[hello]]></Content>"}},
      {"two, short", v::kKey1, v::kShortEncrypt2, v::kAppId1, {v::kShortMessage2}},
      {"two, reply", v::kKey1, v::kReplyEncrypt2, v::kAppId1, {v::kReply2}},
      {"three",
       v::kKey3,
       v::kDecrypt3,
       v::kAppId3,
       {"<Content><![CDATA[test]]></Content>", "<FromUserName><![CDATA[messense]]>"}},
      {"three, echostr", v::kKey3, v::kEchostr3, v::kAppId3, {"5927782489442352469"}},
      {"four",
       v::kKey1,
       v::kEncrypt4,
       v::kAppId4,
       {"<ToUserName><![CDATA[gh_10f6c3c3ac5a]]></ToUserName>",
        "<FromUserName><![CDATA[oyORnuP8q7ou2gfYjqLzSIWZf0rs]]></FromUserName>",
        "<CreateTime>1409735668</CreateTime>", "<MsgType><![CDATA[text]]></MsgType>",
        "<Content><![CDATA[abcdteT]]></Content>", "<MsgId>6054768590064713728</MsgId>"}},
  };
  for (const Case& c : cases) {
    const std::optional<DecryptedMessage> opened = DecryptMessage(Key(c.key), c.encrypt);
    ASSERT_TRUE(opened) << c.name;
    EXPECT_EQ(opened->appId, c.appId) << c.name;
    for (std::string_view part : c.holds) {
      // Bytes is searched like a std::string, so npos means the fragment is absent.
      EXPECT_NE(opened->message.find(part), Bytes::npos) << c.name << ": " << part;
    }
  }
  EXPECT_EQ(DecryptMessage(Key(v::kKey1), v::kShortEncrypt2)->message, v::kShortMessage2);
}

// With the random bytes passed in, encryption is deterministic, so the output must equal the
// vector byte for byte.
TEST(SafeModeVectors, EncryptWithTheRandomBytesFixed) {
  EXPECT_EQ(EncryptMessage(Key(v::kKey1), v::kShortMessage2, v::kAppId1, v::kRandom2),
            v::kShortEncrypt2);
  EXPECT_EQ(EncryptMessage(Key(v::kKey1), v::kReply2, v::kAppId1, v::kRandom2), v::kReplyEncrypt2);
  EXPECT_EQ(EncryptMessage(Key(v::kKey3), v::kMessage3, v::kAppId3, v::kRandom3), v::kEncrypt3);
  // SealedReply wraps Encrypt, MsgSignature, TimeStamp and Nonce in that order. Its signature is
  // the one in the Signatures row "three, encrypt", which has the same Token, timestamp, nonce and
  // Encrypt.
  EXPECT_EQ(SealedReply(Key(v::kKey3), v::kToken3, v::kAppId3, v::kMessage3, v::kRandom3,
                        1411525903, "461056294"),
            "<xml><Encrypt><![CDATA[" + Text(v::kEncrypt3) +
                "]]></Encrypt><MsgSignature><![CDATA[407518b7649e86ef23978113f92d27afa9296533]]>"
                "</MsgSignature><TimeStamp>1411525903</TimeStamp><Nonce><![CDATA[461056294]]>"
                "</Nonce></xml>");
}

// Only a key that decodes to kAesKeyBytes is accepted: empty, one character short, and a
// right-length key ending in a non-Base64 character are all refused.
TEST(SafeModeKey, OnlyFortyThreeBase64Characters) {
  EXPECT_EQ(Key(v::kKey1).size(), kAesKeyBytes);
  EXPECT_FALSE(DecodeEncodingAesKey(""));
  EXPECT_FALSE(DecodeEncodingAesKey(v::kKey1.substr(1)));
  Text oneBad(v::kKey1.substr(1));
  oneBad += '!';
  EXPECT_FALSE(DecodeEncodingAesKey(oneBad));
}

// AES-256-CBC of whole blocks with the key's first 16 bytes as IV: any plain text, well padded
// or not, written here apart from the code under test.
Text EncryptRaw(std::string_view key, std::string_view plain) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  const auto* k = reinterpret_cast<const unsigned char*>(key.data());
  // The same pointer serves as key and IV, so the IV is the key's first 16 bytes.
  EVP_EncryptInit_ex(context, EVP_aes_256_cbc(), nullptr, k, k);
  // Padding is off so the caller writes whatever pad bytes a case needs, well formed or not.
  EVP_CIPHER_CTX_set_padding(context, 0);
  Bytes out(plain.size() + 16, '\0');
  int n = 0, last = 0;
  EVP_EncryptUpdate(context, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(context, reinterpret_cast<unsigned char*>(out.data()) + n, &last);
  EVP_CIPHER_CTX_free(context);
  // With padding off, Final adds nothing for whole blocks, so the output keeps the plain text's
  // length.
  out.resize(static_cast<size_t>(n + last));
  return Base64Encode(out);
}

// 16 random bytes, the declared length, the message and the AppID, then `padding`.
Bytes Plain(std::string_view message, uint32_t declared, std::string_view padding) {
  Bytes plain(16, 'r');
  // The declared length is written big-endian, shifting by 24, 16, 8, then 0: 13 becomes 0, 0, 0,
  // 13.
  for (int shift = 24; shift >= 0; shift -= 8)
    plain.push_back(static_cast<char>(declared >> shift));
  return plain + Bytes(message) + Bytes(v::kAppId1) + Bytes(padding);
}

TEST(SafeModeDecrypt, BadDeliveriesDoNotOpen) {
  const Bytes key = Key(v::kKey1);
  const std::string_view message = "<xml>hi</xml>";  // 16 + 4 + 13 + 18 = 51 bytes before padding
  const auto size = static_cast<uint32_t>(message.size());
  // 51 bytes plus 13 pad bytes of 13 make 64, four whole blocks; this delivery must open.
  const Text wellFormed = EncryptRaw(key, Plain(message, size, Bytes(13, '\x0d')));
  ASSERT_TRUE(DecryptMessage(key, wellFormed));  // the table's cases differ from this in one way
  struct Case {
    const char* name;
    Text encrypt;
  };
  // A pad byte of 0, a pad of 33, and pad bytes that disagree each spoil the padding. Declaring 32
  // message bytes leaves more than the 31 bytes of message and AppID before the padding. The rest
  // fail before decryption or under the wrong key.
  const Case cases[] = {
      {"pad byte 0", EncryptRaw(key, Plain(message, size, Bytes(12, '\x0d') + '\0'))},
      {"pad byte 33", EncryptRaw(key, Plain(message, size, Bytes(13, '\x21')))},
      {"unequal pad bytes", EncryptRaw(key, Plain(message, size, Bytes(12, '\x0c') + '\x0d'))},
      {"declared length past the end",
       EncryptRaw(key, Plain(message, size + 19, Bytes(13, '\x0d')))},
      {"ciphertext not a multiple of 16", Base64Encode(Bytes(20, 'x'))},
      {"Base64 that does not decode", wellFormed.substr(0, wellFormed.size() - 1) + "!"},
      {"Base64 cut short", wellFormed.substr(0, wellFormed.size() - 2)},
      {"empty", ""},
      {"another key", EncryptMessage(Key(v::kKey3), message, v::kAppId1, v::kRandom2)},
  };
  for (const Case& c : cases) EXPECT_FALSE(DecryptMessage(key, c.encrypt)) << c.name;
}

}  // namespace
}  // namespace qf
