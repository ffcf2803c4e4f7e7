/*
 * Builds the text reply for one item. The item's privilege answer and the coupon check for its
 * title are fetched together. The check's part for this item gives the coupon value, the price
 * after coupons and the picture. The privilege answer gives the commission rate and the link to
 * share. A share code is created for that link, and the reply names the coupon, or the plain price
 * when the item pays commission, or says there is no discount.
 */
#include "coupon/price_reply.h"

#include <cmath>
#include <cstdlib>

#include "net/header_cookie_rules.h"
#include "net/requesters.h"
#include "text/code_page.h"
#include "text/text_search.h"
#include "text/text_slicing.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

// The text's leading number, as a script's Val would read it; 0 without one.
double NumberOf(std::string_view text) {
  // strtod reads the leading number after the trimmed spaces, so "12.5元" gives 12.5 and text
  // without a number gives 0.
  const std::string copy(TrimSpaces(text));
  const double value = std::strtod(copy.c_str(), nullptr);
  return std::isfinite(value) ? value : 0;  // "nan" or "inf" in an answer is no number
}

Text Without(std::string_view text, std::string_view removed) {
  return ReplaceText(text, removed, "");
}

Text Fetch(const CallContext& call, const Text& address) {
  return FromUtf8(ReadUrl(call, address));
}

}  // namespace

// Anything within 1e-7 of zero counts as zero, so an empty or missing coupon value means no
// coupon.
bool CountsAsZero(std::string_view number) { return std::fabs(NumberOf(number)) <= 1e-7; }

Text BuildPriceReply(const Text& itemId, const Text& title, const CouponServices& services) {
  // The pid is split at "_"; its third and fourth parts are the site and the ad zone: "mm_1_2_3"
  // gives site "2" and zone "3", and fewer parts leave them empty.
  const std::vector<Text> pid = SplitText(services.affiliatePid, "_");
  const Text siteId = pid.size() > 2 ? pid[2] : Text();
  const Text adzoneId = pid.size() > 3 ? pid[3] : Text();
  // The privilege lookup and the coupon check do not depend on each other: asked at once.
  const std::vector<Bytes> answers =
      ReadUrls({services.call.For("sharecode_api"), services.call.For("coupon_check")},
               {services.sharecodeApi + "/tkl/TbkPrivilegeGet?apikey=" + services.sharecodeApiKey +
                    "&itemid=" + itemId + "&siteid=" + siteId + "&adzoneid=" + adzoneId +
                    "&uid=" + services.sharecodeUid,
                services.couponCheck + "/checkWhole?appkey=" + services.couponCheckAppKey +
                    "&k=" + UrlEncode(title, {.utf8 = true})});
  const Text privilege = FromUtf8(answers[0]);
  const Text check = FromUtf8(answers[1]);

  // Only the check's text between this item's id and "guid_content" is read, so values of other
  // items in the same answer are not taken.
  const Text segment = TextBetween(check, itemId, "guid_content");
  // The price may come quoted or bare; quotes are removed either way.
  const Text afterCoupon = Without(TextBetween(segment, "price_after_coupons\":", ","), "\"");
  const Text couponValue = TextBetween(segment, "\"price_coupons\":\"", "\"");
  const Text rate = TextBetween(privilege, "max_commission_rate\":\"", "\"");
  // The rate is a percentage: a rate of 20 and a price of 50 give 20 × 50 × 0.01 = 10.
  const double commission = NumberOf(rate) * NumberOf(afterCoupon) * 0.01;
  const bool hasCoupon = !CountsAsZero(couponValue);
  // An item with a coupon shares the coupon click link, otherwise the item link; the backslashes
  // of JSON escapes are removed.
  const Text clickLink = Without(hasCoupon ? TextBetween(privilege, "coupon_click_url\":\"", "\",")
                                           : TextBetween(privilege, "\"item_url\":\"", "\","),
                                 "\\");
  const Text picture = Without(TextBetween(segment, "pic\":\"", "\""), "\\");

  const Text created =
      Fetch(services.call.For("sharecode_api"),
            services.sharecodeApi + "/tbk/TbkTpwdCreate?text=" + UrlEncode(title, {.utf8 = true}) +
                "&url=" + UrlEncode(clickLink) + "&pic=" + picture);
  // The euro sign (byte 80) stands in for the yen marks of the code.
  const Text code = ReplaceText(TextBetween(created, "\"model\":\"", "\""), FromUtf8("￥"), "\x80");

  if (hasCoupon) {
    return FromUtf8("☆商品名：") + title + FromUtf8("\r\n☆优惠券价格：") + couponValue +
           FromUtf8("\r\n☆券后价：") + afterCoupon + FromUtf8("\r\n☆淘口令：") + code;
  }
  // Without a coupon, a reply is given only for non-zero commission; a zero or missing rate or
  // price gives the no-discount text.
  if (std::fabs(commission) > 1e-7) {
    return FromUtf8("☆商品名：") + title + FromUtf8("\r\n☆没有隐藏券\r\n☆价格：") + afterCoupon +
           FromUtf8("\r\n☆淘口令：") + code;
  }
  return FromUtf8("此商品没有优惠！");
}

}  // namespace qf
