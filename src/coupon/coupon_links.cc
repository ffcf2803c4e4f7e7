/*
 * Turns a share link into an item id and a coupon id through the coupon conversion service, and
 * creates a share code through the open platform's web tool. CreateShareCode first fetches the
 * switch file and the channel file together. When the switch file holds "开", the link is replaced
 * by a URL-encoded coupon landing address built from the looked-up ids and the channel's PID and
 * channel id. The tool request carries the operator's cookie, a fixed browser User-Agent and the
 * account token. Only the code between yen marks in its answer is kept.
 */
#include "coupon/coupon_links.h"

#include "coupon/name_value_list.h"
#include "net/charset_conversion.h"
#include "net/requesters.h"
#include "text/code_page.h"
#include "text/text_search.h"
#include "text/text_slicing.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

constexpr std::string_view kToolAgent =
    "Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/50.0.2661.87 Safari/537.36";

// A session request with default options; the body comes back as raw bytes, which callers cut at
// their first NUL.
Bytes Get(const CallContext& call, const Text& address) {
  RequestOptions options;
  return SendSessionRequest(call, address, options);
}

// UTF-8 bytes as code page 936 text, the conversion's defaults.
Text FromServiceUtf8(const Bytes& body) {
  Text from;
  Text to;
  return ConvertCharset(body, from, to);
}

struct CouponIds {
  Text item;
  Text coupon;
};

// The conversion service is asked in every case, even when the link itself carries both ids.
CouponIds IdsFor(const Text& link, const CouponServices& services) {
  const Bytes body = Get(services.call.For("coupon_convert"),
                         services.couponConvert + "/api/t/tkl/tqehy?ehyurl=" + link);
  // Anything after the first NUL byte of the body is ignored.
  const Text answer = body.substr(0, body.find('\0'));
  // A link that already carries "&itemId=" gives its ids from itself and the answer goes unused:
  // "...activityId=abc&itemId=123&pid=..." gives item "123" and coupon "abc".
  if (FindText(link, "&itemId=") != kNotFound) {
    return {TextBetween(link, "&itemId=", "&pid"), TextBetween(link, "activityId=", "&")};
  }
  // The item id is what follows "htm?id=" up to "yhqurl", cut again at the first comma and then at
  // the first quote; the coupon id is what follows the last "&activityId=" up to a quote.
  return {TextBefore(TextBefore(TextBetween(answer, "htm?id=", "yhqurl"), ","), "\""),
          TextBefore(TextAfterLast(answer, "&activityId="), "\"")};
}

}  // namespace

Text LookUpCouponIds(const Text& link, const CouponServices& services) {
  const CouponIds ids = IdsFor(link, services);
  // Both ids in one labelled text, item first; LookUpCoupon splits it again at the two labels.
  return FromUtf8("商品id=") + ids.item + FromUtf8("券id=") + ids.coupon;
}

Text CreateShareCode(const Text& appKey, const Text& appSecret, const Text& text, const Text& link,
                     const Text& logo, const CouponServices& services) {
  // The switch file and the channel file, read at once.
  std::vector<RequestOptions> fileOptions(2);
  // The answers come back in the order asked: the switch file first, the channel file second.
  const std::vector<Bytes> files =
      SendSessionRequests({services.call.For("switch_file"), services.call.For("channel_file")},
                          {services.switchFile, services.channelFile}, fileOptions);
  const Bytes& switchBody = files[0];
  // The conversion to a coupon landing link is on only when the switch file, cut at its first NUL,
  // contains "开".
  const bool convert =
      FindText(switchBody.substr(0, switchBody.find('\0')), FromUtf8("开")) != kNotFound;
  const Text channel = FromServiceUtf8(files[1]);
  // The channel file is read as "PID=...渠道ID=...": the PID lies between the two labels, and the
  // channel id follows the last "渠道ID=".
  const Text pid = TextBetween(channel, "PID=", FromUtf8("渠道ID"));
  const Text channelId = TextAfterLast(channel, FromUtf8("渠道ID="));

  Text linkParameter = link;
  // With the switch off, the link goes into the request exactly as given, with no URL encoding.
  if (convert) {
    const CouponIds ids = IdsFor(link, services);
    linkParameter =
        UrlEncode(services.couponLanding + "/coupon/edetail?activityId=" + ids.coupon +
                  "&relationId=" + channelId + "&itemId=" + ids.item + "&pid=" + pid + "&af=1");
  }
  // The share-code fields follow the `text` value as further query pairs of the tool address, so
  // `text` itself ends at the first "&".
  const Text parameters = text + "&url=" + linkParameter + "&logo=" + logo +
                          "&ext=&appSecret=" + appSecret +
                          "&appSource=1&_tb_token_=" + services.accountToken;
  const Text address = services.openPlatform +
                       "/handler/tools/getApiResult.json?isEn=false&env=2&format=json&apiName="
                       "taobao.tbk.tpwd.create&appKey=" +
                       appKey + "&user_id=&text=" + parameters;

  NameValueList lines;
  lines.Add("User-Agent", kToolAgent);
  Text headers = lines.ToHeaderLines();
  Text cookies = services.accountCookie;
  Bytes body;
  RequestOptions options;
  options.method = 0;
  options.cookies = &cookies;
  options.headers = &headers;
  options.bodyBytesOut = &body;
  SendNativeRequest(services.call.For("open_platform"), address, options);
  const Text answer = FromServiceUtf8(body);
  const Text yen = FromUtf8("￥");
  // The code between the first two yen marks of the answer, wrapped in yen marks again; NewCodeIn
  // in coupon_lookup.cc strips them back off.
  return yen + TextBetween(answer, yen, yen) + yen;
}

}  // namespace qf
