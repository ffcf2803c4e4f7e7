#include "app/program_actions.h"

#include "coupon/coupon_lookup.h"
#include "search/catalogue_search.h"
#include "search/site_search.h"

namespace qf {

BudgetScope::BudgetScope(CallBudget& budget)
    : budget_(budget),
      cancellation_(budget.deadline()),
      abandonId_(budget.OnAbandon([this] { cancellation_.Cancel(); })) {}

BudgetScope::~BudgetScope() { budget_.Forget(abandonId_); }

namespace {

// The services as the settings say now, their requests made under `scope`.
template <typename Services>
Services Under(Services services, const ServiceSettings& settings, Transport& transport,
               BudgetScope& scope) {
  services.call = {&transport, &scope.cancellation(), "other", settings.VerifyTls()};
  return services;
}

}  // namespace

std::optional<Text> ProgramActions::SearchSite(const Text& title, CallBudget& budget) {
  BudgetScope scope(budget);
  const ServiceSettings settings = services_();
  bool failed = false;
  Text list = qf::SearchSite(title, Under(settings.Movie(), settings, transport_, scope), &failed);
  if (failed) return std::nullopt;
  return list;
}

std::optional<Text> ProgramActions::SearchCatalogue(const Text& title, CallBudget& budget) {
  BudgetScope scope(budget);
  const ServiceSettings settings = services_();
  bool failed = false;
  Text list =
      qf::SearchCatalogue(title, Under(settings.Movie(), settings, transport_, scope), &failed);
  if (failed) return std::nullopt;
  return list;
}

Text ProgramActions::LookUpCoupon(const Text& messageText, CallBudget& budget) {
  BudgetScope scope(budget);
  const ServiceSettings settings = services_();
  return qf::LookUpCoupon(messageText, Under(settings.Coupon(), settings, transport_, scope));
}

}  // namespace qf
