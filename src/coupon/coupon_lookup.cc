/*
 * Answers a message holding a share code by fetching the code's detail from the gateway and
 * letting its data.url choose the path. A click link is resolved to its item page and priced. A
 * "taolijin" link gets a newly created share code in place of the old one. Otherwise the item id
 * is read from the detail answer. Failing that, a coupon landing link is built from the conversion
 * service's ids and given a new code, set in parentheses in the message.
 */
#include "coupon/coupon_lookup.h"

#include "coupon/coupon_links.h"
#include "coupon/item_link.h"
#include "coupon/password_detail.h"
#include "coupon/price_reply.h"
#include "script/json_object.h"
#include "script/share_code.h"
#include "text/code_page.h"
#include "text/text_search.h"
#include "text/text_slicing.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

const FixedText ProductName{AsItIs, "Brambletide"};

// Strips the yen marks that CreateShareCode wraps around its code.
Text NewCodeIn(const Text& created) {
  const Text yen = FromUtf8("￥");
  return TextBetween(created, yen, yen);
}

}  // namespace

Text ItemIdOfAnswer(const Text& answer) {
  // The text between "com/" and ".htm": "...com/i123.htm" gives "i123", and removing the "i"s
  // below gives "123".
  const Text part = TextBetween(answer, "com/", ".htm");
  if (part.ends_with("item")) {
    // ".../item.htm?id=N": the id is N, not what is left of "item" without its "i".
    const Text query = TextBetween(answer + "\"", "item.htm?id=", "\"");
    size_t digits = 0;
    while (digits < query.size() && query[digits] >= '0' && query[digits] <= '9') ++digits;
    if (digits > 0) return query.substr(0, digits);
  }
  // Every "i" is removed, not only a leading one.
  return ReplaceText(part, "i", "");
}

Text LookUpCoupon(const Text& message, const CouponServices& services) {
  const Text code = ExtractShareCode(message);
  const Text answer = FetchPasswordDetail(code, services);
  JsonObject da;
  da.Parse(answer);
  const Text link = da.GetText("data.url");
  const Text title = TextBetween(answer, "content\":\"", "\",");

  if (FindText(link, "s.click") != kNotFound) {
    const Text itemLink = ResolveItemLink(link, services);
    // The item id is read between "item.htm?id=" and "&" of the resolved address.
    return BuildPriceReply(TextBetween(itemLink, "item.htm?id=", "&"), title, services);
  }
  if (FindText(link, "taolijin") != kNotFound) {
    const Text newCode =
        NewCodeIn(CreateShareCode(services.openAppKey, services.openAppSecret, ProductName(), link,
                                  services.sharecodeLogo, services));
    // Without a code in the message there is nothing to replace, and the message comes back
    // unchanged.
    if (code.empty()) return message;
    return ReplaceMany(message, {{code, newCode}});
  }

  const Text itemId = ItemIdOfAnswer(answer);
  // An empty id, as from an answer with no "com/...htm" part, falls through to the coupon
  // conversion.
  if (!itemId.empty()) return BuildPriceReply(itemId, title, services);
  // One conversion answer serves for both ids.
  const Text ids = LookUpCouponIds(link, services);
  const Text couponItem = TextBetween(ids, FromUtf8("商品id="), FromUtf8("券id="));
  const Text couponId = TextAfterLast(ids, FromUtf8("券id="));
  Text shareLink;
  // Without an item id the share link stays empty, and the code is still created for that empty
  // link.
  if (!couponItem.empty()) {
    shareLink = UrlEncode(services.couponLanding + "/coupon/edetail?activityId=" + couponId +
                          "&itemId=" + couponItem + "&pid=" + services.affiliatePid + "&af=1");
  }
  const Text newCode =
      NewCodeIn(CreateShareCode(services.openAppKey, services.openAppSecret, ProductName(),
                                shareLink, services.sharecodeLogo, services));
  // Either part empty gives an empty reply, whereas the taolijin path gives back the message.
  if (code.empty() || newCode.empty()) return Text();
  return ReplaceText(message, code, "(" + newCode + ")");
}

}  // namespace qf
