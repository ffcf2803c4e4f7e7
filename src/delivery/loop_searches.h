// The movie search's two services as coroutines that wait on the endpoint's loop: what the
// program gives the endpoint (EndpointHooks::loopSearches) so that a search holds no thread while
// its requests are out. Each gives what MessageActions' blocking form gives (nullopt: the service
// failed; "": nothing found), within the budget. Called on the loop; the arguments must outlive
// the co_await.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>

#include "callback/call_budget.h"
#include "callback/message_dispatch.h"
#include "text/text.h"

namespace qf {

class LoopSearches {
 public:
  virtual ~LoopSearches() = default;
  virtual asio::awaitable<std::optional<Text>> SearchSiteOnLoop(const Text& title,
                                                                CallBudget& budget) = 0;
  virtual asio::awaitable<std::optional<Text>> SearchCatalogueOnLoop(const Text& title,
                                                                     CallBudget& budget) = 0;
};

// The site first, the catalogue when the site finds nothing: SearchMovies on the loop.
inline asio::awaitable<MovieSearch> SearchMoviesOnLoop(const Text& title, LoopSearches& searches,
                                                       CallBudget& budget) {
  const std::optional<Text> site = co_await searches.SearchSiteOnLoop(title, budget);
  if (site && !site->empty()) co_return MovieSearchOf(site, std::nullopt);
  co_return MovieSearchOf(site, co_await searches.SearchCatalogueOnLoop(title, budget));
}

}  // namespace qf
