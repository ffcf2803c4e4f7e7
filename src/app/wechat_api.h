// WeChat's own API for the account: the access token, fetched once for all callers and kept in
// the token store (cluster/access_token_store.h), and the calls made with it.
//
// Any thread; every request goes through the call context given, within its cancellation.
// WeChat's errcode and errmsg are logged as they come, with what the call was for; never a
// follower's id or text.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/service_settings.h"
#include "cluster/access_token_store.h"
#include "net/transport.h"

namespace qf {

class WeChatApi {
 public:
  using Json = nlohmann::json;

  // `tokens` must outlive it.
  explicit WeChatApi(AccessTokenStore& tokens) : tokens_(tokens) {}

  // Whether `settings` name the account's AppID and AppSecret.
  static bool HasKeys(const ServiceSettings& settings);
  // The errcode of an answer: 0 for one without, -1 for no answer at all.
  static long ErrorCode(const Json& answer);

  // `path` (such as "/cgi-bin/getcallbackip") on `wechat_api` with the account's token: a GET
  // without a body, else a POST of it as JSON. WeChat's answer; when no token could be had, the
  // token fetch's refusal (its errcode: wrong keys, an address not allowed); a null document when
  // no answer came or it was not JSON. A token WeChat refuses as invalid or expired
  // (40001, 40014, 42001) is fetched once more and the call made once more. `purpose` names the
  // call in the log ("late reply").
  Json Call(const ServiceSettings& settings, const CallContext& call, std::string_view path,
            const std::optional<std::string>& body, std::string_view purpose);

 private:
  // `refusal` gets WeChat's answer when it gave no token but an errcode.
  FetchedToken FetchToken(const ServiceSettings& settings, const CallContext& call,
                          std::string_view purpose, Json& refusal);

  AccessTokenStore& tokens_;
};

}  // namespace qf
