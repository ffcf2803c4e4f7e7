// The movie search and the coupon lookup as the dispatch calls them, with the services and
// credentials of the settings file as they are at the time of each call.
#pragma once

#include <functional>
#include <optional>

#include "app/service_settings.h"
#include "callback/call_budget.h"
#include "callback/message_actions.h"
#include "net/transfer_cancellation.h"
#include "net/transport.h"

namespace qf {

class ProgramActions : public MessageActions {
 public:
  // `transport` must outlive the actions.
  ProgramActions(std::function<ServiceSettings()> services, Transport& transport)
      : services_(std::move(services)), transport_(transport) {}
  std::optional<Text> SearchSite(const Text& title, CallBudget& budget) override;
  std::optional<Text> SearchCatalogue(const Text& title, CallBudget& budget) override;
  Text LookUpCoupon(const Text& messageText, CallBudget& budget) override;

 private:
  const std::function<ServiceSettings()> services_;
  Transport& transport_;
};

// A cancellation for the outside requests made under a budget while it lives: bounded by the
// budget's deadline, and cancelled at once when the budget is abandoned. Calls name it in their
// context (net/transport.h).
class BudgetScope {
 public:
  explicit BudgetScope(CallBudget& budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

  TransferCancellation& cancellation() { return cancellation_; }

 private:
  CallBudget& budget_;
  TransferCancellation cancellation_;
  size_t abandonId_;
};

}  // namespace qf
