#include "callback/request_admission.h"

#include <charconv>

#include "intake/request_query.h"

namespace qf {
namespace {

bool TimestampWithin(std::string_view timestamp, std::chrono::seconds skew, std::time_t now) {
  long long value = 0;
  const auto [end, error] =
      std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), value);
  if (error != std::errc() || end != timestamp.data() + timestamp.size()) {
    return false;
  }
  const long long difference = value - static_cast<long long>(now);
  return difference <= skew.count() && -difference <= skew.count();
}

bool ListTrusted(const CallbackAddresses& list, std::time_t now) {
  return now - list.fetchedAt < std::chrono::seconds(kCallbackListTrusted).count();
}

}  // namespace

Admission AdmitRequest(std::string_view requestText, Route route, std::string_view client,
                       const EndpointSettings& settings, std::time_t now) {
  Admission admission;
  if (settings.admission.token.empty()) {
    admission.refused = Outcome::kNoToken;
    return admission;
  }
  const CallbackAddresses* list = settings.admission.callbackAddresses.get();
  if (settings.admission.callbackIps != CallbackIpCheck::kOff && list != nullptr &&
      !list->ranges.Contains(client)) {
    if (settings.admission.callbackIps == CallbackIpCheck::kEnforce && ListTrusted(*list, now)) {
      admission.refused = Outcome::kUnlistedAddress;
      return admission;
    }
    admission.unlistedAddress = true;
  }
  const bool signed_ = route == Route::kVerification || settings.admission.checkSignature;
  if (settings.admission.maxClockSkew.count() > 0 && signed_) {
    // Without a timestamp there is no signature WeChat made, and the signature check says so.
    const Text timestamp = QueryValue(requestText, "timestamp");
    if (!timestamp.empty() && !TimestampWithin(timestamp, settings.admission.maxClockSkew, now)) {
      admission.refused = Outcome::kStaleTimestamp;
    }
  }
  return admission;
}

}  // namespace qf
