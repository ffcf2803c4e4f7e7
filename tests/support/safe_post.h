// A message posted in safe mode, as WeChat posts it: sealed with the account's key and signed
// twice (the query, and the sealed text with msg_signature).
#pragma once

#include <string>
#include <string_view>

#include "callback/safe_mode.h"
#include "support/raw_client.h"

namespace qf::testing {

// `xml` (UTF-8, a whole message document) sealed with `aesKey` (the decoded EncodingAESKey) for
// `appId`, signed for `token` at `timestamp` (this machine's time when empty).
inline std::string SafePostXml(std::string_view xml, std::string_view aesKey,
                               std::string_view appId, std::string_view token = "token",
                               std::string timestamp = "") {
  if (timestamp.empty()) timestamp = Timestamp();
  const std::string nonce = "1234";
  const std::string encrypt = EncryptMessage(aesKey, xml, appId, "0123456789abcdef");
  const std::string body = "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><Encrypt><![CDATA[" +
                           encrypt + "]]></Encrypt></xml>";
  const std::string query = "signature=" + WeChatSignature({std::string(token), timestamp, nonce}) +
                            "&timestamp=" + timestamp + "&nonce=" + nonce +
                            "&openid=oU1&encrypt_type=aes&msg_signature=" +
                            WeChatSignature({std::string(token), timestamp, nonce, encrypt});
  return "POST /wx?" + query +
         " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace qf::testing
