// Turns a long link into the short one a public shortening service hands out: one GET, whose
// answer is taken as it comes ("" when the service cannot be reached).
#pragma once

#include <asio/awaitable.hpp>

#include <string_view>
#include <vector>

#include "net/transport.h"
#include "text/text.h"

namespace qf {

Text ShortenLink(const CallContext& call, std::string_view link, std::string_view shortenerBase);

// The same for several links, asked all at once; the short links in the same order, "" for each
// the service did not make (no answer, an HTTP error, or an empty answer).
std::vector<Text> ShortenLinks(const CallContext& call, const std::vector<Text>& links,
                               std::string_view shortenerBase);
asio::awaitable<std::vector<Text>> ShortenLinksAsync(const CallContext& call,
                                                     const std::vector<Text>& links,
                                                     std::string_view shortenerBase);

}  // namespace qf
