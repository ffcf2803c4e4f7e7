// The movie catalogue's JSON API, asked when the site search finds nothing: at most five entries,
// each with the link the API gives for it, the last entry first.
#pragma once

#include <asio/awaitable.hpp>

#include "search/movie_services.h"
#include "text/text.h"

namespace qf {

// "" when the search fails or finds nothing; `failed`, when given, is set when the search itself
// failed (no answer, an HTTP error, or an answer that cannot be read) or an entry's link could not
// be had. An entry without its link is left out, never listed with an empty link line.
Text SearchCatalogue(const Text& title, const MovieServices& services, bool* failed = nullptr);
// The same as a coroutine (net/transport.h); the arguments must outlive the co_await.
asio::awaitable<Text> SearchCatalogueAsync(const Text& title, const MovieServices& services,
                                           bool* failed = nullptr);

// Reads one answer of the catalogue into `json`: as UTF-8 JSON when it is that, else the old
// way (bytes taken as code page 936, escapes decoded, spaces trimmed). False when neither parses.
bool ReadCatalogueAnswer(const Bytes& body, class JsonObject& json);

}  // namespace qf
