// The movie search and the coupon lookup as the dispatch calls them, with the services and
// credentials of the settings file as they are at the time of each call.
#pragma once

#include <functional>

#include "app/service_settings.h"
#include "callback/message_actions.h"
#include "net/transfer_cancellation.h"

namespace qf {

class ProgramActions : public MessageActions {
 public:
  explicit ProgramActions(std::function<ServiceSettings()> services)
      : services_(std::move(services)) {}
  Text SearchSite(const Text& title) override;
  Text SearchCatalogue(const Text& title) override;
  Text LookUpCoupon(const Text& messageText) override;
  // Ends the outside requests of every call in progress; later calls fail at once.
  void GiveUp() override { cancellation_.Cancel(); }

 private:
  const std::function<ServiceSettings()> services_;
  TransferCancellation cancellation_;
};

}  // namespace qf
