// What the dispatch asks of the movie search and the coupon lookup. The program wires real
// implementations in; tests use stand-ins.
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string_view>

#include "callback/call_budget.h"
#include "text/text.h"

namespace qf {

// Each call gets and gives code page 936 text. A search gives nullopt when its service failed
// (could not be asked, or answered with an error) and "" when it found nothing; the coupon
// lookup reports failure as "". Called from worker threads, several at once (the coroutine forms,
// when SearchesOnLoop says so, from the endpoint's loop). A call spends no
// outside request past its budget's deadline, and once its budget is abandoned ends as soon as it
// can, answering as a failed service would.
class MessageActions {
 public:
  virtual ~MessageActions() = default;
  virtual std::optional<Text> SearchSite(const Text& title, CallBudget& budget) = 0;
  virtual std::optional<Text> SearchCatalogue(const Text& title, CallBudget& budget) = 0;
  virtual Text LookUpCoupon(const Text& messageText, CallBudget& budget) = 0;

  // Whether the searches' coroutine forms below wait on the endpoint's loop without blocking it,
  // so that the endpoint runs them there instead of on a worker. By default they do not: they
  // are the blocking calls above, and only a worker may run them.
  virtual bool SearchesOnLoop() const { return false; }
  // The arguments must outlive the co_await.
  virtual asio::awaitable<std::optional<Text>> SearchSiteAsync(const Text& title,
                                                               CallBudget& budget) {
    co_return SearchSite(title, budget);
  }
  virtual asio::awaitable<std::optional<Text>> SearchCatalogueAsync(const Text& title,
                                                                    CallBudget& budget) {
    co_return SearchCatalogue(title, budget);
  }
};

}  // namespace qf
