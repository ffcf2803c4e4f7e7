#include "callback/request_admission.h"

#include <algorithm>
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

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// WeChat always sends an all-digit timestamp and a nonce. The signature covers the two joined,
// so it cannot tell where one ends and the other begins: a query whose timestamp is moved into
// its nonce still verifies, and only its form gives it away.
bool WellFormedQuery(std::string_view requestText) {
  return AllDigits(QueryValue(requestText, "timestamp")) &&
         !QueryValue(requestText, "nonce").empty();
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
  if (!signed_) return admission;
  if (!WellFormedQuery(requestText)) {
    admission.refused = Outcome::kMalformedQuery;
  } else if (settings.admission.maxClockSkew.count() > 0 &&
             !TimestampWithin(QueryValue(requestText, "timestamp"), settings.admission.maxClockSkew,
                              now)) {
    admission.refused = Outcome::kStaleTimestamp;
  }
  return admission;
}

}  // namespace qf
