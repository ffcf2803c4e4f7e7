// The movie search and the coupon lookup as the dispatch calls them, with the services and
// credentials of the settings file as they are at the time of each call.
#pragma once

#include <functional>
#include <optional>

#include "app/service_settings.h"
#include "callback/call_budget.h"
#include "callback/message_actions.h"
#include "delivery/loop_searches.h"
#include "net/transport.h"

namespace qf {

class ProgramActions : public MessageActions, public LoopSearches {
 public:
  // `transport` must outlive the actions.
  ProgramActions(std::function<ServiceSettings()> services, Transport& transport)
      : services_(std::move(services)), transport_(transport) {}
  std::optional<Text> SearchSite(const Text& title, CallBudget& budget) override;
  std::optional<Text> SearchCatalogue(const Text& title, CallBudget& budget) override;
  Text LookUpCoupon(const Text& messageText, CallBudget& budget) override;

  // The searches with their requests waiting on the endpoint's loop (the transport's, when it
  // has one), and on the calling thread otherwise.
  asio::awaitable<std::optional<Text>> SearchSiteOnLoop(const Text& title,
                                                        CallBudget& budget) override;
  asio::awaitable<std::optional<Text>> SearchCatalogueOnLoop(const Text& title,
                                                             CallBudget& budget) override;

 private:
  const std::function<ServiceSettings()> services_;
  Transport& transport_;
};

}  // namespace qf
