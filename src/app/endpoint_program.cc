#include "app/endpoint_program.h"

#include <cstdio>

#include "callback/safe_mode.h"

namespace qf {
namespace {

void WarnAboutPlaceholders(const ServiceSettings& services) {
  const auto keys = services.Placeholders();
  if (keys.empty()) return;
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
  std::fprintf(stderr, "quillfern: warning: services still on placeholders: %s\n", list.c_str());
}

// The decoded EncodingAESKey, or empty; a key that is set but not 43 Base64 characters is said.
Bytes AesKeyOf(const ServiceSettings& services) {
  const std::string& text = services.Get("encoding_aes_key");
  if (text.empty()) return Bytes();
  std::optional<Bytes> key = DecodeEncodingAesKey(text);
  if (!key) {
    std::fputs(
        "quillfern: warning: encoding_aes_key is not 43 Base64 characters; safe-mode "
        "deliveries get no reply\n",
        stderr);
    return Bytes();
  }
  return std::move(*key);
}

OutsideOutcome OutsideOutcomeOf(TransferOutcome outcome, long status) {
  switch (outcome) {
    case TransferOutcome::kOk:
      return status >= 400 ? OutsideOutcome::kHttpError : OutsideOutcome::kOk;
    case TransferOutcome::kTimedOut:
      return OutsideOutcome::kTimeout;
    case TransferOutcome::kCancelled:
      return OutsideOutcome::kCancelled;
    default:
      return OutsideOutcome::kFailed;
  }
}

// How soon a hand edit of the search word is seen.
constexpr std::chrono::milliseconds kSearchWordCheckInterval{500};

}  // namespace

EndpointProgram::EndpointProgram(const std::string& settingsPath, EndpointObserver* observer)
    : settingsPath_(settingsPath),
      store_(settingsPath),
      services_(ServiceSettings::Load(ProfileFile::Read(settingsPath))),
      transport_([observer](std::string_view service, TransferOutcome outcome, long status,
                            double seconds) {
        if (observer != nullptr) {
          observer->OnOutsideRequest({service, OutsideOutcomeOf(outcome, status), seconds});
        }
      }),
      actions_([this] { return Services(); }, transport_),
      shared_(services_.Get("redis"), services_.Get("key_prefix"), observer),
      lateReplies_([this] { return Services(); }, shared_.tokens(), transport_),
      searchWordWatch_(kSearchWordCheckInterval, [this] { store_.ReloadSearchWord(); }) {
  store_.LoadSettings();
  WarnAboutPlaceholders(services_);
  aesKey_ = AesKeyOf(services_);
}

CallContext EndpointProgram::Call(std::string_view key) {
  return {&transport_, nullptr, key, Services().VerifyTls()};
}

ServiceSettings EndpointProgram::Services() const {
  std::lock_guard lock(servicesMutex_);
  return services_;
}

bool EndpointProgram::Reload() {
  const ProfileFile file = ProfileFile::Read(settingsPath_);
  if (!store_.LoadSettings(file)) return false;  // a passing failure: keep everything
  ServiceSettings services = ServiceSettings::Load(file);
  Bytes aesKey = AesKeyOf(services);
  std::lock_guard lock(servicesMutex_);
  services_ = std::move(services);
  aesKey_ = std::move(aesKey);
  ++servicesVersion_;
  return true;
}

std::shared_ptr<const EndpointSettings> EndpointProgram::SettingsForRequest() {
  std::lock_guard lock(requestSettingsMutex_);
  std::pair<std::uint64_t, std::uint64_t> versions;
  {
    std::lock_guard servicesLock(servicesMutex_);
    versions = {store_.Version(), servicesVersion_};
  }
  if (versions != requestSettingsVersions_) {
    requestSettings_ = MakeSettingsForRequest();
    requestSettingsVersions_ = versions;
  }
  return requestSettings_;
}

std::shared_ptr<const EndpointSettings> EndpointProgram::MakeSettingsForRequest() {
  const Settings settings = store_.Snapshot();
  std::lock_guard lock(servicesMutex_);
  return std::make_shared<const EndpointSettings>(
      EndpointSettings{settings.token, settings.welcomeText, settings.searchWord,
                       services_.Get("news_picture"), aesKey_, services_.Get("app_id"),
                       services_.CheckSignature(), LateReplies::Enabled(services_)});
}

EndpointHooks EndpointProgram::Hooks(EndpointObserver* observer) {
  EndpointHooks hooks;
  hooks.settingsForRequest = [this] { return SettingsForRequest(); };
  hooks.actions = &actions_;
  hooks.makeLedger = shared_.Ledger();
  hooks.sendLate = [this](const InboundMessage& message, const Answer& answer, CallBudget& budget) {
    return lateReplies_.Send(message, answer, budget);
  };
  hooks.observer = observer;
  return hooks;
}

}  // namespace qf
