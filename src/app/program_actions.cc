/*
 * Runs the movie searches and the coupon lookup with the settings read afresh on every call, so a
 * reload between two calls takes effect on the next one. Each call copies the settings once and
 * builds its services through Under, which points their requests at the shared transport and at
 * the caller's budget. The synchronous searches run their loop versions to completion with
 * RunToEnd. A search reports failure as an empty optional, while the coupon lookup always returns
 * text.
 */
#include "app/program_actions.h"

#include "coupon/coupon_lookup.h"
#include "loop/run_to_end.h"
#include "search/catalogue_search.h"
#include "search/site_search.h"

namespace qf {

namespace {

// The services as the settings say now, their requests made under `budget`.
template <typename Services>
Services Under(Services services, const ServiceSettings& settings, Transport& transport,
               CallBudget& budget) {
  // Requests go through the shared transport and the budget's transfers, are tagged "other", and
  // take TLS verification from the same settings snapshot as the services.
  services.call = {&transport, &budget.transfers(), "other", settings.VerifyTls()};
  return services;
}

}  // namespace

std::optional<Text> ProgramActions::SearchSite(const Text& title, CallBudget& budget) {
  return RunToEnd(SearchSiteOnLoop(title, budget));
}

std::optional<Text> ProgramActions::SearchCatalogue(const Text& title, CallBudget& budget) {
  return RunToEnd(SearchCatalogueOnLoop(title, budget));
}

asio::awaitable<std::optional<Text>> ProgramActions::SearchSiteOnLoop(const Text& title,
                                                                      CallBudget& budget) {
  // Settings are copied once so that one search uses one consistent set of services, even if a
  // reload happens while it waits.
  const ServiceSettings settings = services_();
  const MovieServices services = Under(settings.Movie(), settings, transport_, budget);
  bool failed = false;
  Text list = co_await qf::SearchSiteAsync(title, services, &failed);
  // On failure the list is discarded, so callers can tell a failed search from one that found
  // nothing.
  if (failed) co_return std::nullopt;
  co_return list;
}

asio::awaitable<std::optional<Text>> ProgramActions::SearchCatalogueOnLoop(const Text& title,
                                                                           CallBudget& budget) {
  const ServiceSettings settings = services_();
  const MovieServices services = Under(settings.Movie(), settings, transport_, budget);
  bool failed = false;
  Text list = co_await qf::SearchCatalogueAsync(title, services, &failed);
  if (failed) co_return std::nullopt;
  co_return list;
}

Text ProgramActions::LookUpCoupon(const Text& messageText, CallBudget& budget) {
  const ServiceSettings settings = services_();
  // The coupon lookup has no failure flag; whatever text it returns is passed on as the answer.
  return qf::LookUpCoupon(messageText, Under(settings.Coupon(), settings, transport_, budget));
}

}  // namespace qf
