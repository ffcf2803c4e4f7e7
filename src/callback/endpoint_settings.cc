#include "callback/endpoint_settings.h"

namespace qf {

std::optional<AccountKeys> PreviousKeys(const AdmissionSettings& admission, std::time_t now) {
  if (now >= admission.previousUntil) return std::nullopt;
  if (admission.previousToken.empty() && admission.previousAesKey.empty()) return std::nullopt;
  return AccountKeys{
      admission.previousToken.empty() ? admission.token : admission.previousToken,
      admission.previousAesKey.empty() ? admission.aesKey : admission.previousAesKey};
}

}  // namespace qf
