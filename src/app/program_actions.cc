#include "app/program_actions.h"

#include "coupon/coupon_lookup.h"
#include "search/catalogue_search.h"
#include "search/site_search.h"

namespace qf {

Text ProgramActions::SearchSite(const Text& title) {
  CancellationScope scope(cancellation_);
  return qf::SearchSite(title, services_().Movie());
}

Text ProgramActions::SearchCatalogue(const Text& title) {
  CancellationScope scope(cancellation_);
  return qf::SearchCatalogue(title, services_().Movie());
}

Text ProgramActions::LookUpCoupon(const Text& messageText) {
  CancellationScope scope(cancellation_);
  return qf::LookUpCoupon(messageText, services_().Coupon());
}

}  // namespace qf
