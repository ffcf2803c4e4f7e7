/*
 * Lists the older Token and key pairs a delivery may still be checked against during a key change,
 * each previous one alone first, then both.
 */
#include "callback/endpoint_settings.h"

namespace qf {

std::vector<AccountKeys> PreviousKeys(const AdmissionSettings& admission, std::time_t now) {
  std::vector<AccountKeys> pairs;
  // Equal counts as passed: with previousUntil 100, a `now` of 100 gives an empty list.
  if (now >= admission.previousUntil) return pairs;
  const bool token = !admission.previousToken.empty();
  const bool key = !admission.previousAesKey.empty();
  if (token) pairs.push_back({admission.previousToken, admission.aesKey});
  if (key) pairs.push_back({admission.token, admission.previousAesKey});
  if (token && key) pairs.push_back({admission.previousToken, admission.previousAesKey});
  return pairs;
}

}  // namespace qf
