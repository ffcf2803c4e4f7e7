/*
 * Follows a share link hop by hop until an address matches the item page pattern built from the
 * configured item hosts. No request follows redirects on its own. Each page's "real_jump_address"
 * script value becomes the next jump, and a 302 is followed by hand for two Location hops. Once a
 * pass ends with status 200 and a jump through the click host's "/t" path, later passes fetch that
 * jump with a Referer header naming the page before it.
 */
#include "coupon/item_link.h"

#include "coupon/item_page_pattern.h"
#include "net/requesters.h"
#include "script/regex_object.h"
#include "text/code_page.h"
#include "text/text_slicing.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

constexpr std::string_view kJumpMarker = "var real_jump_address = '";

struct Fetched {
  Text page;
  Text headers;
  int status = 0;
};

// Redirects are not followed here, so callers read the 302 status and Location header themselves;
// the page is decoded from UTF-8.
Fetched Fetch(const CallContext& call, const Text& address, Text* headers, bool mergeCookies) {
  Fetched fetched;
  RequestOptions options;
  options.method = 0;
  options.headers = headers;
  options.noRedirect = true;
  options.mergeCookies = mergeCookies;
  options.headersOut = &fetched.headers;
  options.statusOut = &fetched.status;
  fetched.page = Utf8BytesToText(SendObjectRequest(call, address, options));
  return fetched;
}

Text LocationOf(const Text& headers) {
  // Blanks are removed so that the space after "Location:" does not enter the address.
  Text location = TextBetween(headers, "Location:", "\r\n", 0, true);
  return RemoveBlanks(location);
}

}  // namespace

const FixedText BadLinkText{FromUtf8, "链接有误"};

Text ResolveItemLink(const Text& link, const CouponServices& services) {
  const Text itemPage = ItemPagePattern(services.itemHosts);
  const Text clickPath = services.clickHost + "/t";
  // The share link's hops go through the affiliate click host.
  const CallContext call = services.call.For("click_host");
  RegexObject regex;
  Text current = link;
  Text jump;
  Text referer;
  Text extraHeader;
  bool refererMode = false;
  int status = 0;
  for (int pass = 1; pass <= kItemLinkPasses; ++pass) {
    // Tested at the top of each pass, so it uses the status and jump left by the pass before; once
    // set, referer mode stays on.
    if (status == 200 && CountOccurrences(jump, clickPath) > 0) {
      extraHeader = "Referer: " + referer;
      refererMode = true;
    }
    // The test comes before any fetch: a link that already is an item page is returned on the
    // first pass.
    regex.Match(itemPage, current);
    if (regex.MatchCount() > 0) return current;

    Fetched fetched;
    if (refererMode) {
      // The requester writes its completed block back into the extra header, which later passes
      // then send again.
      fetched = Fetch(call, jump, &extraHeader, false);
      referer = jump;
      jump = TextBetween(fetched.page, kJumpMarker, "'");
    } else {
      fetched = Fetch(call, current, nullptr, true);
      referer = current;
      const Text decoded = UrlDecode(TextBetween(fetched.page, kJumpMarker, "'"));
      // The jump is URL-decoded, "amp;" leftovers are removed, and only what follows the last
      // "ref=" is kept.
      jump = TextAfterLast(ReplaceMany(decoded, {{"amp;", ""}}), "ref=");
    }
    status = fetched.status;
    if (status == 302) {
      current = LocationOf(fetched.headers);
      // Two hops per 302: the first Location is fetched, and that answer's own Location is tested
      // on the next pass.
      const Fetched hop = Fetch(call, current, nullptr, false);
      status = hop.status;
      current = LocationOf(hop.headers);
    }
  }
  return BadLinkText();
}

}  // namespace qf
