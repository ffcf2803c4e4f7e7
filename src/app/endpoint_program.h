// What the headless program and the console window share: the settings file, the services and
// credentials read from it, the movie search and coupon lookup, and the endpoint hooks.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/account_keys.h"
#include "app/callback_address_list.h"
#include "app/late_replies.h"
#include "app/operator_commands.h"
#include "app/periodic_task.h"
#include "app/program_actions.h"
#include "app/program_metrics.h"
#include "app/program_observer.h"
#include "app/service_settings.h"
#include "app/settings_store.h"
#include "app/status_report.h"
#include "cluster/shared_state.h"
#include "delivery/endpoint.h"
#include "net/loop_transport.h"
#include "net/service_breakers.h"

namespace qf {

class EndpointProgram {
 public:
  // Loads the settings and the services, applies the TLS setting and writes the start-up
  // warnings to standard error; starts fetching WeChat's callback addresses when the account's
  // keys are set.
  // `observer` (may be null) hears what the shared state says (Redis out of reach); it must
  // outlive the program.
  explicit EndpointProgram(const std::string& settingsPath, ProgramObserver* observer = nullptr);
  ~EndpointProgram();

  SettingsStore& store() { return store_; }
  // A copy of the services as last loaded.
  ServiceSettings Services() const;
  // A call through the program's transport asking the service `key`, without a deadline (for the
  // window's own requests).
  CallContext Call(std::string_view key);

  // The window's Save: the three box texts written, one change at a time with the operator's
  // commands (OperatorCommands::SaveWindow). Any thread but the endpoint's.
  bool SaveSettings(std::string_view token, std::string_view welcomeText,
                    std::string_view plainSearchWord);

  // Reads the three settings and the services again. When the file cannot be read for a passing
  // reason (out of descriptors or memory) everything stays as it was and the result is false.
  bool Reload(std::string* why = nullptr);

  // Hooks for an Endpoint; `observer` may be null.
  EndpointHooks Hooks(EndpointObserver* observer);

  // Any thread: whether a Token is set; WeChat's callback addresses as last fetched (nothing
  // while none has been), as nginx writes them.
  bool TokenSet() const { return !store_.Snapshot().token.empty(); }
  // What the alerts watch (app/program_metrics.h). Any thread.
  ProgramMetrics::ProgramState AlertState() const;
  // "" while Redis is shared or not used; else what is wrong with it, for the health check:
  // "redis refused the password: this instance goes on alone".
  std::string RedisNote() const;
  std::optional<std::vector<std::string>> CallbackIps() const;
  // Any thread: whether late replies can go out now (configured, and taken by WeChat).
  bool LateRepliesAvailable();
  // Any thread: whether calls to the service `key` fail at once now.
  bool ServiceOpen(std::string_view key) {
    return breakers_.IsOpen(key, ServiceBreakers::Clock::now());
  }

  // Any thread: the program's part of the operator's status (the settings, late replies, the
  // callback list); the services' and the requests' parts are the StatusBoard's.
  StatusReport Report();
  // Where #状态 takes the whole status from (the shell's, with what happened lately); without
  // it, Report(). Set before Hooks.
  void SetStatusSource(std::function<StatusReport()> source) { statusSource_ = std::move(source); }

  // What a request is answered with: made again only after the settings or the services changed,
  // so a request costs a lock and a reference count. Any thread.
  std::shared_ptr<const EndpointSettings> SettingsForRequest();

 private:
  // The settings file read once at start, for everything read from it.
  EndpointProgram(const std::string& settingsPath, ProgramObserver* observer,
                  const ProfileFile& file);
  std::shared_ptr<const EndpointSettings> MakeSettingsForRequest();
  // The outside requests' limits as the services say them now.
  LoopTransfers::Limits TransferLimits() const;
  // Why late replies cannot go out now with `services` ("" while they can).
  std::string LateRepliesWhyNot(const ServiceSettings& services);

  const std::string settingsPath_;
  SettingsStore store_;
  // When the settings were last read whole (start, SIGHUP), as Unix time.
  std::atomic<std::int64_t> settingsReadAt_{0};
  mutable std::mutex servicesMutex_;
  ServiceSettings services_;  // guarded by servicesMutex_
  AccountKeySettings keys_;   // guarded by servicesMutex_: services_'s keys, read
  std::atomic<std::uint64_t> servicesVersion_{0};  // raised by each Reload, under servicesMutex_
  std::mutex requestSettingsMutex_;
  // Guarded by requestSettingsMutex_: the last settings made, and the versions they were made of.
  std::shared_ptr<const EndpointSettings> requestSettings_;
  std::array<std::uint64_t, 5> requestSettingsVersions_{~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
  // Every outside request of the program, on the endpoint's loop while it runs; each ended one
  // is told to the observer.
  LoopTransport transport_;
  // Services that are down are skipped at once: every request goes through `guarded_`.
  ServiceBreakers breakers_;
  BreakingTransport guarded_{transport_, breakers_};
  ProgramActions actions_;
  // The record of deliveries and the access token, as the cluster section says at start.
  SharedState shared_;
  WeChatApi wechat_;
  LateReplies lateReplies_;
  CallbackAddressList callbackList_;
  OperatorCommands operator_;
  std::function<StatusReport()> statusSource_;
  // On one thread, never the endpoint's: sees the operator's hand edits of the search word
  // without a reload, refreshes callbackList_, and hears what other instances learnt of late
  // replies.
  PeriodicTask watches_;
};

}  // namespace qf
