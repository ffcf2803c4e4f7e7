/*
 * Builds each request address from the service base, then /gettiny?url= and the URL-encoded long
 * link, and sends one GET per link. The batch form sends every request at once and blanks each
 * answer whose status marks a failure, keeping the results in input order.
 */
#include "search/link_shortener.h"

#include "loop/run_to_end.h"
#include "net/requesters.h"
#include "text/url_encoding.h"

namespace qf {

namespace {

Text ShortenerAddress(std::string_view link, std::string_view shortenerBase) {
  return Text(shortenerBase) + "/gettiny?url=" + UrlEncode(link);
}

}  // namespace

Text ShortenLink(const CallContext& call, std::string_view link, std::string_view shortenerBase) {
  RequestOptions options;
  return SendNativeRequest(call.For("shortener"), ShortenerAddress(link, shortenerBase), options);
}

asio::awaitable<std::vector<Text>> ShortenLinksAsync(const CallContext& call,
                                                     const std::vector<Text>& links,
                                                     std::string_view shortenerBase) {
  std::vector<std::string> addresses;
  addresses.reserve(links.size());
  for (const Text& link : links) addresses.push_back(ShortenerAddress(link, shortenerBase));
  std::vector<RequestOptions> options(links.size());
  // Statuses start at 0, so a request that never gets an answer keeps 0 and is blanked below.
  std::vector<int> statuses(links.size(), 0);
  for (size_t i = 0; i < links.size(); ++i) options[i].statusOut = &statuses[i];
  const std::vector<CallContext> calls(links.size(), call.For("shortener"));
  std::vector<Text> shortLinks = co_await SendNativeRequestsAsync(calls, addresses, options);
  // An error page is no link, and without an answer there is none.
  for (size_t i = 0; i < shortLinks.size(); ++i) {
    // Only 2xx and 3xx answers are kept: a 404 or a 0 gives "" at that index, and positions still
    // match the input links.
    if (statuses[i] < 200 || statuses[i] >= 400) shortLinks[i].clear();
  }
  co_return shortLinks;
}

std::vector<Text> ShortenLinks(const CallContext& call, const std::vector<Text>& links,
                               std::string_view shortenerBase) {
  return RunToEnd(ShortenLinksAsync(call, links, shortenerBase));
}

}  // namespace qf
