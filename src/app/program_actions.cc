#include "app/program_actions.h"

#include "coupon/coupon_lookup.h"
#include "search/catalogue_search.h"
#include "search/site_search.h"

namespace qf {

namespace {

// The services as the settings say now, their requests made under `budget`.
template <typename Services>
Services Under(Services services, const ServiceSettings& settings, Transport& transport,
               CallBudget& budget) {
  services.call = {&transport, &budget.transfers(), "other", settings.VerifyTls()};
  return services;
}

}  // namespace

std::optional<Text> ProgramActions::SearchSite(const Text& title, CallBudget& budget) {
  const ServiceSettings settings = services_();
  bool failed = false;
  Text list = qf::SearchSite(title, Under(settings.Movie(), settings, transport_, budget), &failed);
  if (failed) return std::nullopt;
  return list;
}

std::optional<Text> ProgramActions::SearchCatalogue(const Text& title, CallBudget& budget) {
  const ServiceSettings settings = services_();
  bool failed = false;
  Text list =
      qf::SearchCatalogue(title, Under(settings.Movie(), settings, transport_, budget), &failed);
  if (failed) return std::nullopt;
  return list;
}

Text ProgramActions::LookUpCoupon(const Text& messageText, CallBudget& budget) {
  const ServiceSettings settings = services_();
  return qf::LookUpCoupon(messageText, Under(settings.Coupon(), settings, transport_, budget));
}

}  // namespace qf
