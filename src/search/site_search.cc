/*
 * Searches the video site for a title and takes up to five anchor matches from the page. All short
 * links are made in one batch through the shortener. The list is built in reverse match order;
 * when more than five matched, it ends with a line counting the rest and a short link to the full
 * search. failed reports an HTTP failure or any link the shortener did not give.
 */
#include "search/site_search.h"

#include "loop/run_to_end.h"
#include "net/requesters.h"
#include "script/regex_object.h"
#include "search/link_shortener.h"
#include "search/reply_marks.h"
#include "search/site_search_pattern.h"
#include "text/code_page.h"
#include "text/text_slicing.h"
#include "text/unix_timestamp.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

constexpr int kListLimit = 5;

Text CleanTitle(const Text& anchorText) {
  Text title = ReplaceMany(anchorText, {{"<b>", ""}});
  title = ReplaceMany(title, {{"</b>", ""}});
  return ReplaceMany(title, {{"</span>", ""}});
}

}  // namespace

asio::awaitable<Text> SearchSiteAsync(const Text& title, const MovieServices& services,
                                      bool* failed) {
  // The timestamp is taken once here for every item link; the "more" link below takes its own.
  const Text linkTail = "-uid-" + services.videoUid + "?" + UnixTimestamp(true);
  const Text encodedTitle = UrlEncode(ToUtf8(title));

  RequestOptions options;
  int status = 0;
  options.statusOut = &status;
  const CallContext call = services.call.For("video_search");
  const Text page = Utf8BytesToText(co_await SendObjectRequestAsync(
      call, services.videoSearch + "/so.php?s=vod-search-wd-" + encodedTitle, options));
  // Only the HTTP status counts at this point: a page with no matches gives an empty list, not a
  // failure.
  if (failed != nullptr) *failed = status == 0 || status >= 400;
  RegexObject regex;
  regex.Match(kSiteAnchorPattern, page);
  const int n = regex.MatchCount();
  const int k = n > kListLimit ? kListLimit : n;

  // Every link is shortened at once: the item links, then the "more" link when there is one.
  std::vector<Text> longLinks;
  for (int i = 1; i <= k; ++i) {
    // Group 1 of each match goes into the link, and group 2 becomes the title below.
    longLinks.push_back(services.videoShort + "/:" + regex.GroupText(i, 1) + linkTail);
  }
  if (n > kListLimit) {
    longLinks.push_back(services.videoShort + "/:" + encodedTitle + "-uid-" + services.videoUid +
                        "?" + UnixTimestamp(true));
  }
  const std::vector<Text> shortLinks =
      co_await ShortenLinksAsync(services.call, longLinks, services.shortener);

  Text list;
  bool linkFailed = false;
  for (int i = 1; i <= k; ++i) {
    const Text movieTitle = CleanTitle(regex.GroupText(i, 2));
    // shortLinks holds the k item links first, so index i - 1 belongs to match i; the "more" link,
    // when requested, is last.
    const Text& shortLink = shortLinks[static_cast<size_t>(i - 1)];
    if (shortLink.empty()) {
      linkFailed = true;
      continue;
    }
    const Text entry = n <= kListLimit
                           ? FilmMark() + movieTitle + "\r\n" + LinkMark() + shortLink + "\r\n"
                           : LinkMark() + movieTitle + "\r\n" + shortLink + "\r\n";
    // Prepending reverses the order: with matches A, B and C the list reads C, B, A.
    list = entry + list;
  }
  if (n > kListLimit) {
    if (shortLinks.back().empty()) {
      linkFailed = true;
    } else {
      // With eight matches, n - kListLimit gives 3, the number of matches not listed.
      list += MoreMark() + FromUtf8("当前结果还有") + std::to_string(n - kListLimit) +
              FromUtf8("条数据") + ClosingMark() + "\r\n" + LinkMark() + shortLinks.back();
    }
  }
  // A list missing a link is not what the site holds: it must not be kept as found.
  if (failed != nullptr && linkFailed) *failed = true;
  co_return list;
}

Text SearchSite(const Text& title, const MovieServices& services, bool* failed) {
  return RunToEnd(SearchSiteAsync(title, services, failed));
}

}  // namespace qf
