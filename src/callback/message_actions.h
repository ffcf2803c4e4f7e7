// What the dispatch asks of the movie search and the coupon lookup. The program wires real
// implementations in; tests use stand-ins.
#pragma once

#include <optional>
#include <string_view>

#include "callback/call_budget.h"
#include "text/text.h"

namespace qf {

// Each call gets and gives code page 936 text. A search gives nullopt when its service failed
// (could not be asked, or answered with an error) and "" when it found nothing; the coupon
// lookup reports failure as "". Called from worker threads, several at once. A call spends no
// outside request past its budget's deadline, and once its budget is abandoned ends as soon as it
// can, answering as a failed service would.
class MessageActions {
 public:
  virtual ~MessageActions() = default;
  virtual std::optional<Text> SearchSite(const Text& title, CallBudget& budget) = 0;
  virtual std::optional<Text> SearchCatalogue(const Text& title, CallBudget& budget) = 0;
  virtual Text LookUpCoupon(const Text& messageText, CallBudget& budget) = 0;
};

}  // namespace qf
