#include "app/program_actions.h"

#include "coupon/coupon_lookup.h"
#include "search/catalogue_search.h"
#include "search/site_search.h"

namespace qf {

BudgetScope::BudgetScope(CallBudget& budget)
    : budget_(budget),
      cancellation_(budget.deadline()),
      scope_(cancellation_),
      abandonId_(budget.OnAbandon([this] { cancellation_.Cancel(); })) {}

BudgetScope::~BudgetScope() { budget_.Forget(abandonId_); }

Text ProgramActions::SearchSite(const Text& title, CallBudget& budget) {
  BudgetScope scope(budget);
  return qf::SearchSite(title, services_().Movie());
}

Text ProgramActions::SearchCatalogue(const Text& title, CallBudget& budget) {
  BudgetScope scope(budget);
  return qf::SearchCatalogue(title, services_().Movie());
}

Text ProgramActions::LookUpCoupon(const Text& messageText, CallBudget& budget) {
  BudgetScope scope(budget);
  return qf::LookUpCoupon(messageText, services_().Coupon());
}

}  // namespace qf
