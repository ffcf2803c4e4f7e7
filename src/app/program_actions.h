// The movie search and the coupon lookup as the dispatch calls them, with the services and
// credentials of the settings file as they are at the time of each call.
#pragma once

#include <functional>

#include "app/service_settings.h"
#include "callback/call_budget.h"
#include "callback/message_actions.h"
#include "net/transfer_cancellation.h"

namespace qf {

class ProgramActions : public MessageActions {
 public:
  explicit ProgramActions(std::function<ServiceSettings()> services)
      : services_(std::move(services)) {}
  Text SearchSite(const Text& title, CallBudget& budget) override;
  Text SearchCatalogue(const Text& title, CallBudget& budget) override;
  Text LookUpCoupon(const Text& messageText, CallBudget& budget) override;

 private:
  const std::function<ServiceSettings()> services_;
};

// The outside requests made on this thread while it lives: bounded by the budget's deadline, and
// cancelled at once when the budget is abandoned.
class BudgetScope {
 public:
  explicit BudgetScope(CallBudget& budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  CallBudget& budget_;
  TransferCancellation cancellation_;
  CancellationScope scope_;
  size_t abandonId_;
};

}  // namespace qf
