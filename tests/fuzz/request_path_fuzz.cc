// The whole request path from request bytes to response bytes, with and without the signature
// check and the safe-mode key (the input's first byte chooses), services answering at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "callback/message_envelope.h"
#include "callback/request_path.h"
#include "callback/safe_mode.h"

namespace {

class InstantServices : public qf::MessageActions {
 public:
  std::optional<qf::Text> SearchSite(const qf::Text& title, qf::CallBudget&) override {
    return title.size() % 2 ? title : "";
  }
  std::optional<qf::Text> SearchCatalogue(const qf::Text&, qf::CallBudget&) override {
    return "catalogue";
  }
  qf::Text LookUpCoupon(const qf::Text& text, qf::CallBudget&) override {
    return text.substr(0, 8);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const qf::Bytes key =
      qf::DecodeEncodingAesKey("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG").value();
  qf::EndpointSettings settings;
  settings.admission.token = "pamtest";
  settings.dispatch.welcomeText = "welcome";
  settings.dispatch.searchWord = "&#25628";
  settings.admission.checkSignature = (data[0] & 1) != 0;
  if (data[0] & 2) settings.admission.aesKey = key;
  if (data[0] & 4) settings.admission.appId = "wxb11529c136998cb6";
  const std::string_view request(reinterpret_cast<const char*>(data) + 1, size - 1);
  InstantServices services;
  const qf::HandledRequest handled =
      qf::HandleRequest(request, "127.0.0.1:1", settings, services, nullptr, 1700000000);
  // Every request gets at least the response head.
  if (handled.response.rfind(qf::kResponseHeadPrefix, 0) != 0) std::abort();
  return 0;
}
