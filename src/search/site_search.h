// The video site's own search: the movies its result page lists, at most five, each with a
// shortened link, the last match first; a "more" line when there were more than five.
#pragma once

#include <asio/awaitable.hpp>

#include "search/movie_services.h"
#include "text/text.h"

namespace qf {

// "" when the page cannot be fetched or lists nothing; `failed`, when given, is set when the page
// could not be fetched (no answer, or an HTTP error) or a listed movie's link could not be made.
// A movie without its link is left out of the list, never listed with an empty link line.
Text SearchSite(const Text& title, const MovieServices& services, bool* failed = nullptr);
// The same as a coroutine (net/transport.h: waiting on the transport's loop when it runs there);
// the arguments must outlive the co_await.
asio::awaitable<Text> SearchSiteAsync(const Text& title, const MovieServices& services,
                                      bool* failed = nullptr);

}  // namespace qf
