#include "app/late_replies.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "app/program_actions.h"
#include "text/code_page.h"

namespace qf {
namespace {

using Json = nlohmann::json;

// WeChat's answer as JSON; a null document when it is not JSON.
Json PostJson(const CallContext& call, const std::string& url, const std::string& body) {
  HttpTransfer transfer;
  transfer.method = "POST";
  transfer.url = url;
  transfer.headerLines = {"Content-Type: application/json"};
  transfer.body = body;
  transfer.connectTimeoutMs = 15000;
  transfer.idleTimeoutSeconds = 15;
  const TransferResult result = call.transport->Perform(transfer, call);
  if (result.outcome != TransferOutcome::kOk) return Json();
  return Json::parse(result.body, nullptr, false);
}

long ErrorCode(const Json& answer) {
  if (!answer.is_object()) return -1;
  const auto it = answer.find("errcode");
  return it != answer.end() && it->is_number_integer() ? it->get<long>() : 0;
}

void Log(const char* step, const Json& answer) {
  if (!answer.is_object()) {
    std::fprintf(stderr, "quillfern: late reply: %s: no answer from WeChat's API\n", step);
    return;
  }
  const auto message = answer.find("errmsg");
  std::fprintf(
      stderr, "quillfern: late reply: %s: errcode %ld errmsg %s\n", step, ErrorCode(answer),
      message != answer.end() && message->is_string() ? message->get<std::string>().c_str() : "");
}

bool RefusesToken(long errcode) { return errcode == 40001 || errcode == 40014 || errcode == 42001; }

}  // namespace

bool LateReplies::Enabled(const ServiceSettings& settings) {
  return !settings.Get("app_id").empty() && !settings.Get("app_secret").empty() &&
         settings.Get("late_replies") != "0";
}

FetchedToken LateReplies::FetchToken(const ServiceSettings& settings, const CallContext& call) {
  const Json body = {{"grant_type", "client_credential"},
                     {"appid", settings.Get("app_id")},
                     {"secret", settings.Get("app_secret")}};
  const Json answer =
      PostJson(call, settings.Get("wechat_api") + "/cgi-bin/stable_token", body.dump());
  const auto token = answer.is_object() ? answer.find("access_token") : answer.end();
  if (!answer.is_object() || token == answer.end() || !token->is_string()) {
    Log("access token", answer);
    return FetchedToken();
  }
  const auto expires = answer.find("expires_in");
  return {token->get<std::string>(),
          std::chrono::seconds(
              expires != answer.end() && expires->is_number_integer() ? expires->get<long>() : 0)};
}

bool LateReplies::Send(const InboundMessage& message, const Answer& answer, CallBudget& budget) {
  const ServiceSettings settings = settings_();
  if (!Enabled(settings) || answer.content.empty()) return false;
  BudgetScope scope(budget);
  const CallContext call{&transport_, &scope.cancellation(), "wechat_api", settings.VerifyTls()};
  // The text as WeChat shows it: raw UTF-8, since it shows "\uXXXX" escapes as they are.
  const Json body = {{"touser", ToUtf8(message.fromUserName)},
                     {"msgtype", "text"},
                     {"text", {{"content", ToUtf8(answer.content)}}}};
  const std::string json = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  const auto fetch = [&] { return FetchToken(settings, call); };
  std::string token = tokens_.Get(fetch);
  for (int attempt = 1; !token.empty(); ++attempt) {
    const Json sent = PostJson(
        call, settings.Get("wechat_api") + "/cgi-bin/message/custom/send?access_token=" + token,
        json);
    const long errcode = ErrorCode(sent);
    if (errcode == 0) return true;
    Log("custom message", sent);
    if (!RefusesToken(errcode) || attempt == 2) return false;
    token = tokens_.Get(fetch, token);
  }
  return false;
}

}  // namespace qf
