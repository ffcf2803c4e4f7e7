/*
 * Fetches a share code's detail from the marketplace's mobile API gateway, signing each call. The
 * signature is the MD5 of token, timestamp, app key and UTF-8 data, joined by "&". The first
 * attempt signs with an empty token. When the gateway refuses for an empty or expired token or an
 * illegal request, the token is read from the "_m_h5_tk" cookie it set and the call is made again,
 * up to kGatewayAttempts times.
 */
#include "coupon/password_detail.h"

#include <openssl/evp.h>

#include <array>

#include "net/requesters.h"
#include "script/json_object.h"
#include "text/code_page.h"
#include "text/lower_hex.h"
#include "text/text_search.h"
#include "text/text_slicing.h"
#include "text/unix_timestamp.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

constexpr std::string_view kApi = "com.taobao.redbull.getpassworddetail";
constexpr std::string_view kVersion = "1.0";

// The answers after which a fresh token is fetched and the call tried again.
bool AsksForAFreshToken(std::string_view answer) {
  static const std::array<Text, 3> kRefusals = {FromUtf8("FAIL_SYS_TOKEN_EMPTY::令牌为空"),
                                                FromUtf8("FAIL_SYS_TOKEN_EXOIRED::令牌过期"),
                                                FromUtf8("FAIL_SYS_ILLEGAL_ACCESS::非法请求")};
  for (const Text& refusal : kRefusals) {
    if (FindText(answer, refusal, 1, true) != kNotFound) return true;
  }
  return false;
}

}  // namespace

// Lowercase hex of the digest; a failed digest gives empty text.
Text Md5Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    return Text();
  }
  return LowerHex(digest, length);
}

Text PasswordData(const Text& code) {
  JsonObject da;
  // The code is the only field of the data: {"password": code}.
  da.SetText("password", code);
  return da.ToText();
}

Text FetchPasswordDetail(const Text& code, const CouponServices& services) {
  const Text data = PasswordData(code);
  const Text dataUtf8 = ToUtf8(data);
  // The query carries the JSON URL-encoded as UTF-8, while the signature above uses the UTF-8 text
  // itself.
  const Text dataEncoded = UrlEncode(data, {.keepLettersDigits = true, .utf8 = true});
  Text cookies;
  Text token;
  Text answer;
  for (int attempt = 1; attempt <= kGatewayAttempts; ++attempt) {
    // A new timestamp each attempt, since it is part of what is signed.
    const Text t = UnixTimestamp(false);
    const Text sign = Md5Hex(token + "&" + t + "&" + services.gatewayAppKey + "&" + dataUtf8);
    const Text query = "appKey=" + services.gatewayAppKey + "&api=" + Text(kApi) +
                       "&v=" + Text(kVersion) + "&data=" + dataEncoded + "&t=" + t +
                       "&sign=" + sign;
    RequestOptions options;
    options.noRedirect = true;
    // The same text is both sent and filled, so the token cookie set by a refusal goes out with
    // the next attempt.
    options.cookies = &cookies;  // both: this attempt's cookies go out with the next
    options.cookiesOut = &cookies;
    answer = Utf8BytesToText(SendObjectRequest(
        services.call.For("gateway"),
        services.gateway + "/h5/" + Text(kApi) + "/" + Text(kVersion) + "/?" + query, options));
    if (!AsksForAFreshToken(answer)) break;
    // The token is the cookie's value up to its first underscore: "_m_h5_tk=abc_123" gives "abc".
    token = TextBetween(cookies, "_m_h5_tk=", "_");
  }
  // After the last attempt, a refusal is returned as the answer.
  return answer;
}

}  // namespace qf
