#include "search/catalogue_search.h"

#include "loop/run_to_end.h"
#include "net/header_cookie_rules.h"
#include "net/requesters.h"
#include "script/json_object.h"
#include "search/reply_marks.h"
#include "text/code_page.h"
#include "text/script_unescape.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

constexpr int kListLimit = 5;

asio::awaitable<Bytes> Fetch(const CallContext& call, const Text& address, int* status) {
  RequestOptions options;
  options.method = 0;
  options.statusOut = status;
  co_return co_await SendObjectRequestAsync(call, address, options);
}

}  // namespace

bool ReadCatalogueAnswer(const Bytes& body, JsonObject& json) {
  const Bytes text = body.substr(0, body.find('\0'));
  // Real JSON first: raw UTF-8 titles and escaped quotes come out right only this way.
  if (json.ParseUtf8(text)) return true;
  return json.Parse(TrimSpaces(ScriptUnescape(text)));
}

asio::awaitable<Text> SearchCatalogueAsync(const Text& title, const MovieServices& services,
                                           bool* failed) {
  JsonObject da;
  const CallContext call = services.call.For("catalogue");
  int status = 0;
  const bool read = ReadCatalogueAnswer(
      co_await Fetch(call,
                     services.catalogue + "/api.php?m=so&name=" +
                         UrlEncode(title, {.keepLettersDigits = true, .utf8 = true}),
                     &status),
      da);
  if (failed != nullptr) *failed = status == 0 || status >= 400 || !read;
  const int n = da.Count("data");
  const int k = n > kListLimit ? kListLimit : n;

  // Every entry's link is asked for at once, each request carrying the account's cookie line.
  std::vector<std::string> addresses;
  std::vector<Text> accountHeaders(static_cast<size_t>(k),
                                   "Cookie: name=" + services.catalogueAccount + ";");
  std::vector<RequestOptions> options(static_cast<size_t>(k));
  for (int i = 1; i <= k; ++i) {
    const std::string item = "data[" + std::to_string(i - 1) + "]";
    addresses.push_back(services.catalogue + "/api.php?m=lnk&id=" + da.GetText(item + ".num") +
                        "&url_type=2");
    options[static_cast<size_t>(i - 1)].headers = &accountHeaders[static_cast<size_t>(i - 1)];
  }
  const std::vector<CallContext> calls(addresses.size(), call);
  const std::vector<Bytes> answers = co_await SendObjectRequestsAsync(calls, addresses, options);

  Text result;
  bool linkFailed = false;
  for (int i = 1; i <= k; ++i) {
    const std::string item = "data[" + std::to_string(i - 1) + "]";
    JsonObject link;
    ReadCatalogueAnswer(answers[static_cast<size_t>(i - 1)], link);
    const Text address = link.GetText("lnk");
    if (address.empty()) {
      linkFailed = true;  // left out, never listed with an empty link line
      continue;
    }
    const Text entry = FilmMark() + da.GetText(item + ".name") + "\r\n" + LinkMark() + address;
    result = result.empty() ? entry : entry + "\r\n" + result;
  }
  // A list missing a link is not what the catalogue holds: it must not be kept as found.
  if (failed != nullptr && linkFailed) *failed = true;
  co_return result;
}

Text SearchCatalogue(const Text& title, const MovieServices& services, bool* failed) {
  return RunToEnd(SearchCatalogueAsync(title, services, failed));
}

}  // namespace qf
