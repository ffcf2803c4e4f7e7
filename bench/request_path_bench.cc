// One subscribe through the whole request path, from request bytes to response bytes, in plain
// mode and in safe mode (decrypted, the welcome sealed), and in plain mode with the admission
// checks on (the clock skew, WeChat's callback list of 40 ranges counted): what safe mode and the
// checks add show as ratios in the same run. Run: build/bench/request_path_bench
#include <benchmark/benchmark.h>

#include "callback/request_path.h"
#include "callback/safe_mode.h"
#include "callback/signature.h"
#include "text/code_page.h"

namespace qf {
namespace {

constexpr std::string_view kKey = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG";
constexpr std::string_view kAppId = "wxb11529c136998cb6";
constexpr std::string_view kSubscribe =
    "<xml><ToUserName><![CDATA[gh_benchaccount]]></ToUserName>"
    "<FromUserName><![CDATA[oBenchFollower0000000000000]]></FromUserName>"
    "<CreateTime>1765432100</CreateTime><MsgType><![CDATA[event]]></MsgType>"
    "<Event><![CDATA[subscribe]]></Event><EventKey><![CDATA[]]></EventKey></xml>";

class NoServices : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text&, CallBudget&) override { return Text(); }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { return Text(); }
};

EndpointSettings Settings() {
  EndpointSettings settings;
  settings.admission.token = "benchtoken";
  settings.dispatch.welcomeText = FromUtf8("欢迎关注！回复电影名即可搜索，回复“测试”看看效果。");
  settings.admission.aesKey = DecodeEncodingAesKey(kKey).value();
  settings.admission.appId = Text(kAppId);
  return settings;
}

std::string Post(std::string query, std::string_view body) {
  return "POST /?" + query + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string PlainRequest(const EndpointSettings& s) {
  return Post("signature=" + SignatureOf({s.admission.token, "1765432100", "271828"}) +
                  "&timestamp=1765432100&nonce=271828&openid=oBenchFollower0000000000000",
              kSubscribe);
}

std::string SafeRequest(const EndpointSettings& s) {
  const Text encrypt = EncryptMessage(s.admission.aesKey, kSubscribe, kAppId, "0123456789abcdef");
  return Post("signature=" + SignatureOf({s.admission.token, "1765432100", "271828"}) +
                  "&timestamp=1765432100&nonce=271828&openid=oBenchFollower0000000000000"
                  "&encrypt_type=aes&msg_signature=" +
                  SignatureOf({s.admission.token, "1765432100", "271828", encrypt}),
              "<xml><ToUserName><![CDATA[gh_benchaccount]]></ToUserName><Encrypt><![CDATA[" +
                  encrypt + "]]></Encrypt></xml>");
}

// The checks as a real account runs them: a list as long as WeChat's, the client on it.
EndpointSettings CheckedSettings() {
  EndpointSettings settings = Settings();
  settings.admission.maxClockSkew = std::chrono::seconds(300);
  settings.admission.callbackIps = CallbackIpCheck::kLog;
  std::vector<std::string> ranges;
  for (int i = 0; i < 39; ++i) ranges.push_back("101.226." + std::to_string(i) + ".0/24");
  ranges.push_back("127.0.0.1");
  settings.admission.callbackAddresses = std::make_shared<const CallbackAddresses>(
      CallbackAddresses{AddressRanges::Parse(ranges), 1765432000});
  return settings;
}

void Run(benchmark::State& state, const std::string& request,
         const EndpointSettings& settings = Settings()) {
  NoServices services;
  for (auto _ : state) {
    HandledRequest handled =
        HandleRequest(request, "127.0.0.1:1", settings, services, nullptr, 1765432100);
    benchmark::DoNotOptimize(handled);
  }
}

void BM_PlainSubscribe(benchmark::State& state) { Run(state, PlainRequest(Settings())); }
void BM_SafeModeSubscribe(benchmark::State& state) { Run(state, SafeRequest(Settings())); }
void BM_CheckedPlainSubscribe(benchmark::State& state) {
  Run(state, PlainRequest(Settings()), CheckedSettings());
}
BENCHMARK(BM_PlainSubscribe);
BENCHMARK(BM_SafeModeSubscribe);
BENCHMARK(BM_CheckedPlainSubscribe);

}  // namespace
}  // namespace qf

BENCHMARK_MAIN();
