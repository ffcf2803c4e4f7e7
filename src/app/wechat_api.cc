/*
 * Calls WeChat's HTTP API with the account's access token, which it gets through the shared token
 * store. Call asks the store for a token, makes the request through Exchange and judges the answer
 * by its errcode. The store's fetch, FetchToken, posts the AppID and AppSecret to the stable token
 * endpoint. A refused token is replaced once and the request is made a second time. Each failed
 * token fetch, and each answer with a nonzero errcode, is logged with its purpose.
 */
#include "app/wechat_api.h"

#include <cstdio>

namespace qf {
namespace {

using Json = WeChatApi::Json;

// WeChat's answer as JSON; a null document when it is not JSON.
Json Exchange(const CallContext& call, const std::string& url,
              const std::optional<std::string>& body) {
  // Only a body makes this a POST with a JSON content type; otherwise the transfer's own defaults
  // are sent.
  HttpTransfer transfer;
  transfer.url = url;
  if (body) {
    transfer.method = "POST";
    transfer.headerLines = {"Content-Type: application/json"};
    transfer.body = *body;
  }
  transfer.connectTimeoutMs = 15000;
  transfer.idleTimeoutSeconds = 15;
  const TransferResult result = call.transport->Perform(transfer, call);
  // A failed or cancelled transfer and a body that is not JSON both end as a non-object, which
  // ErrorCode reads as -1.
  if (result.outcome != TransferOutcome::kOk) return Json();
  return Json::parse(result.body, nullptr, false);
}

// One line: what the call was for, which call, and what WeChat said.
void Log(std::string_view purpose, std::string_view step, const Json& answer) {
  std::string line = "quillfern: " + std::string(purpose) + ": " + std::string(step) + ": ";
  if (!answer.is_object()) {
    line += "no answer from WeChat's API";
  } else {
    // errmsg is shown only when it is a string; a missing or differently typed one leaves the line
    // ending in an empty value.
    const auto message = answer.find("errmsg");
    line += "errcode " + std::to_string(WeChatApi::ErrorCode(answer)) + " errmsg " +
            (message != answer.end() && message->is_string() ? message->get<std::string>() : "");
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

// These are the codes the header names for a token refused as invalid or expired.
bool RefusesToken(long errcode) { return errcode == 40001 || errcode == 40014 || errcode == 42001; }

}  // namespace

bool WeChatApi::HasKeys(const ServiceSettings& settings) {
  return !settings.Get("app_id").empty() && !settings.Get("app_secret").empty();
}

long WeChatApi::ErrorCode(const Json& answer) {
  if (!answer.is_object()) return -1;
  const auto it = answer.find("errcode");
  // An object without an integer errcode counts as 0, so Call returns it as a success.
  return it != answer.end() && it->is_number_integer() ? it->get<long>() : 0;
}

FetchedToken WeChatApi::FetchToken(const ServiceSettings& settings, const CallContext& call,
                                   std::string_view purpose, Json& refusal) {
  const Json body = {{"grant_type", "client_credential"},
                     {"appid", settings.Get("app_id")},
                     {"secret", settings.Get("app_secret")}};
  const Json answer =
      Exchange(call, settings.Get("wechat_api") + "/cgi-bin/stable_token", body.dump());
  // A token is taken only from an object with a string access_token. Anything else is a failed
  // fetch, kept as the refusal only when WeChat sent an errcode.
  const auto token = answer.is_object() ? answer.find("access_token") : answer.end();
  if (!answer.is_object() || token == answer.end() || !token->is_string()) {
    Log(purpose, "access token", answer);
    if (answer.is_object() && answer.contains("errcode")) refusal = answer;
    return FetchedToken();
  }
  const auto expires = answer.find("expires_in");
  // A missing or non-integer expires_in gives a lifetime of zero seconds.
  return {token->get<std::string>(),
          std::chrono::seconds(
              expires != answer.end() && expires->is_number_integer() ? expires->get<long>() : 0)};
}

Json WeChatApi::Call(const ServiceSettings& settings, const CallContext& call,
                     std::string_view path, const std::optional<std::string>& body,
                     std::string_view purpose) {
  Json refusal;  // what WeChat said when it gave no token, if this call fetched it
  const auto fetch = [&] { return FetchToken(settings, call, purpose, refusal); };
  const std::string& account = settings.Get("app_id");
  // Waiting for a fetch made elsewhere ends with the call: its time, or the endpoint stopping.
  const AccessTokenStore::Stop stop = [cancellation = call.cancellation]() -> const char* {
    // Returns a reason to stop waiting, or null to keep waiting. Without a cancellation it never
    // asks to stop.
    if (cancellation == nullptr) return nullptr;
    if (cancellation->cancelled()) return "the work was stopped";
    if (TransferCancellation::Clock::now() >= cancellation->deadline()) {
      return "the call's time is up";
    }
    return nullptr;
  };
  // The empty third argument means no token has been refused yet; the later Get passes the token
  // WeChat refused instead.
  std::string token = tokens_.Get(account, fetch, "", stop);
  // At most two requests are made: the first, and one more after a token refusal. An empty token,
  // from a failed fetch or a stopped wait, ends the loop.
  for (int attempt = 1; !token.empty(); ++attempt) {
    const Json answer = Exchange(
        call, settings.Get("wechat_api") + std::string(path) + "?access_token=" + token, body);
    const long errcode = ErrorCode(answer);
    if (errcode == 0) return answer;
    Log(purpose, path, answer);
    // Errors other than 40001, 40014 and 42001 are returned as they came, as is any error on the
    // second attempt.
    if (!RefusesToken(errcode) || attempt == 2) return answer;
    token = tokens_.Get(account, fetch, token, stop);
  }
  // Reached only when no token was had. The refusal stays null unless this call's own fetch got an
  // answer with an errcode.
  return refusal;
}

}  // namespace qf
