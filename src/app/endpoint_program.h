// What the headless program and the console window share: the settings file, the services and
// credentials read from it, the movie search and coupon lookup, and the endpoint hooks.
#pragma once

#include <mutex>
#include <string>

#include "app/late_replies.h"
#include "app/periodic_task.h"
#include "app/program_actions.h"
#include "app/service_settings.h"
#include "app/settings_store.h"
#include "callback/endpoint.h"
#include "cluster/shared_state.h"

namespace qf {

class EndpointProgram {
 public:
  // Loads the settings and the services, applies the TLS setting and writes the start-up
  // warnings to standard error.
  // `observer` (may be null) hears what the shared state says (Redis out of reach); it must
  // outlive the program.
  explicit EndpointProgram(const std::string& settingsPath, EndpointObserver* observer = nullptr);

  SettingsStore& store() { return store_; }
  // A copy of the services as last loaded.
  ServiceSettings Services() const;
  // A call through the program's transport asking the service `key`, without a deadline (for the
  // window's own requests).
  CallContext Call(std::string_view key);

  // Reads the three settings and the services again. When the file cannot be read for a passing
  // reason (out of descriptors or memory) everything stays as it was and the result is false.
  bool Reload();

  // Hooks for an Endpoint; `observer` may be null.
  EndpointHooks Hooks(EndpointObserver* observer);

  // What a request is answered with: made again only after the settings or the services changed,
  // so a request costs a lock and a reference count. Any thread.
  std::shared_ptr<const EndpointSettings> SettingsForRequest();

 private:
  std::shared_ptr<const EndpointSettings> MakeSettingsForRequest();

  const std::string settingsPath_;
  SettingsStore store_;
  mutable std::mutex servicesMutex_;
  ServiceSettings services_;           // guarded by servicesMutex_
  Bytes aesKey_;                       // guarded by servicesMutex_: services_'s key, decoded
  std::uint64_t servicesVersion_ = 0;  // guarded by servicesMutex_: raised by each Reload
  std::mutex requestSettingsMutex_;
  // Guarded by requestSettingsMutex_: the last settings made, and the versions they were made of.
  std::shared_ptr<const EndpointSettings> requestSettings_;
  std::pair<std::uint64_t, std::uint64_t> requestSettingsVersions_{~0ull, ~0ull};
  // Every outside request of the program; each ended one is told to the observer.
  CurlTransport transport_;
  ProgramActions actions_;
  // The record of deliveries and the access token, as the cluster section says at start.
  SharedState shared_;
  LateReplies lateReplies_;
  // Sees the operator's hand edits of the search word without a reload; the file is looked at
  // from this thread, never from the endpoint's.
  PeriodicTask searchWordWatch_;
};

}  // namespace qf
