// Every key of the settings file's "services", "credentials", "wechat", "limits", "cache",
// "admin", "cluster" and "server" sections, in one table: where it lives, its built-in value, and
// where its value goes. Loading, the placeholder warning, the services handed to the movie search
// and the coupon lookup, and the tests' settings writer are all driven by it, so a key is spelt
// once.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "coupon/coupon_services.h"
#include "search/movie_services.h"

namespace qf {

struct ServiceKey {
  std::string_view section;
  std::string_view key;
  std::string_view builtIn;
  // The built-in value is a placeholder under example.com: a service nobody configured fails
  // visibly, and the program warns about it at start.
  bool placeholder;
  // Where the value goes; null where the movie search or the coupon lookup does not use it (the
  // program's own keys). "item_hosts" goes to CouponServices::itemHosts, split at its commas.
  Text MovieServices::*movie = nullptr;
  Text CouponServices::*coupon = nullptr;
  // A key written with nothing after "=" is empty, not its built-in value (a text that can be
  // turned off).
  bool emptyIsAValue = false;
  // A text followers get, kept in the file as app/profile_text.h says.
  bool isText = false;
};

inline constexpr std::string_view kItemHostsKey = "item_hosts";

inline constexpr ServiceKey kServiceKeys[] = {
    {"services", "public_ip", "http://public-ip.example.com", true},
    {"services", "video_search", "http://video-search.example.com", true,
     &MovieServices::videoSearch},
    {"services", "video_short", "http://video-short.example.com", true, &MovieServices::videoShort},
    {"services", "catalogue", "http://catalogue.example.com", true, &MovieServices::catalogue},
    {"services", "shortener", "http://shortener.example.com", true, &MovieServices::shortener},
    {"services", "gateway", "https://gateway.example.com", true, nullptr, &CouponServices::gateway},
    {"services", kItemHostsKey,
     "item.example.com,m.item.example.com,detail.example.com,m.detail.example.com", true},
    {"services", "click_host", "click.example.com", true, nullptr, &CouponServices::clickHost},
    {"services", "coupon_convert", "http://coupon-convert.example.com", true, nullptr,
     &CouponServices::couponConvert},
    {"services", "switch_file", "http://config.example.com/switch.txt", true, nullptr,
     &CouponServices::switchFile},
    {"services", "channel_file", "http://config.example.com/channel.txt", true, nullptr,
     &CouponServices::channelFile},
    {"services", "coupon_landing", "https://coupon-landing.example.com", true, nullptr,
     &CouponServices::couponLanding},
    {"services", "open_platform", "https://open-platform.example.com", true, nullptr,
     &CouponServices::openPlatform},
    {"services", "sharecode_api", "http://sharecode.example.com", true, nullptr,
     &CouponServices::sharecodeApi},
    {"services", "coupon_check", "http://coupon-check.example.com", true, nullptr,
     &CouponServices::couponCheck},
    {"services", "news_picture", "http://www.example.com/upload/logo.png", true},
    {"services", "sharecode_logo", "http://www.example.com/upload/logo.png", true, nullptr,
     &CouponServices::sharecodeLogo},
    {"services", "wechat_api", "https://api.weixin.qq.com", false},
    {"services", "verify_tls", "1", false},
    {"credentials", "video_uid", "000", false, &MovieServices::videoUid},
    {"credentials", "catalogue_account", "demo", false, &MovieServices::catalogueAccount},
    {"credentials", "open_app_key", "00000000", false, nullptr, &CouponServices::openAppKey},
    {"credentials", "open_app_secret", "00000000000000000000000000000000", false, nullptr,
     &CouponServices::openAppSecret},
    {"credentials", "affiliate_pid", "mm_000000000_00000000_000000000", false, nullptr,
     &CouponServices::affiliatePid},
    {"credentials", "account_token", "000000000000", false, nullptr, &CouponServices::accountToken},
    {"credentials", "account_cookie", "", false, nullptr, &CouponServices::accountCookie},
    {"credentials", "gateway_app_key", "00000000", false, nullptr, &CouponServices::gatewayAppKey},
    {"credentials", "sharecode_api_key", "AAAAAAAAAA", false, nullptr,
     &CouponServices::sharecodeApiKey},
    {"credentials", "sharecode_uid", "000000", false, nullptr, &CouponServices::sharecodeUid},
    {"credentials", "coupon_check_app_key", "00000000000000000000000000000000", false, nullptr,
     &CouponServices::couponCheckAppKey},
    {"wechat", "app_id", "", false},
    {"wechat", "app_secret", "", false},
    {"wechat", "encoding_aes_key", "", false},
    {"wechat", "previous_token", "", false},
    {"wechat", "previous_token_until", "", false},
    {"wechat", "previous_encoding_aes_key", "", false},
    {"wechat", "check_signature", "1", false},
    {"wechat", "late_replies", "1", false},
    // "正在为您查找，请稍后回复任意文字获取结果" in code page 936, as the file holds it.
    {"wechat", "pending_reply",
     "\xd5\xfd\xd4\xda\xce\xaa\xc4\xfa\xb2\xe9\xd5\xd2\xa3\xac\xc7\xeb\xc9\xd4\xba\xf3\xbb\xd8"
     "\xb8\xb4\xc8\xce\xd2\xe2\xce\xc4\xd7\xd6\xbb\xf1\xc8\xa1\xbd\xe1\xb9\xfb",
     false, nullptr, nullptr, true, true},
    {"wechat", "max_clock_skew", "300", false},
    // "暂时只能看懂文字，请直接发送电影名称" in code page 936, as the file holds it.
    {"wechat", "other_reply",
     "\xd4\xdd\xca\xb1\xd6\xbb\xc4\xdc\xbf\xb4\xb6\xae\xce\xc4\xd7\xd6\xa3\xac\xc7\xeb\xd6\xb1"
     "\xbd\xd3\xb7\xa2\xcb\xcd\xb5\xe7\xd3\xb0\xc3\xfb\xb3\xc6",
     false, nullptr, nullptr, true, true},
    {"wechat", "callback_ips", "log", false},
    {"wechat", "trusted_proxies", "", false},
    {"limits", "follower_per_minute", "6", false},
    // "请求太频繁，请稍后再试" in code page 936, as the file holds it.
    {"limits", "limit_reply",
     "\xc7\xeb\xc7\xf3\xcc\xab\xc6\xb5\xb7\xb1\xa3\xac\xc7\xeb\xc9\xd4\xba\xf3\xd4\xd9\xca\xd4",
     false, nullptr, nullptr, false, true},
    {"limits", "keyword_chars", "40", false},
    {"limits", "connections_per_host", "4096", false},
    {"cache", "found_seconds", "600", false},
    {"cache", "not_found_seconds", "60", false},
    {"cache", "stale_seconds", "3600", false},
    {"cache", "titles", "10000", false},
    {"admin", "password", "", false},
    {"admin", "openids", "", false},
    // "系统维护中，请稍后再试" in code page 936, as the file holds it.
    {"admin", "pause_reply",
     "\xcf\xb5\xcd\xb3\xce\xac\xbb\xa4\xd6\xd0\xa3\xac\xc7\xeb\xc9\xd4\xba\xf3\xd4\xd9\xca\xd4",
     false, nullptr, nullptr, false, true},
    {"cluster", "redis", "", false},
    {"cluster", "redis_password_file", "", false},
    {"cluster", "sentinel_password", "", false},
    {"cluster", "key_prefix", "quillfern:", false},
    // Read at start by the command line (app/command_line.h), where a flag wins over them.
    {"server", "listen", "0.0.0.0", false},
    {"server", "port", "80", false},
    {"server", "admin", "", false},
    {"server", "workers", "4096", false},
};

inline constexpr size_t kServiceKeyCount = std::size(kServiceKeys);

// The keys systemd may hand the service as credentials (LoadCredential=NAME:PATH), by the file's
// NAME, and the key of the table each stands for. The Redis password's file stands in for
// `redis_password_file`, and wins over a password written into `redis` too.
struct CredentialKey {
  std::string_view name;
  std::string_view key;
};
inline constexpr CredentialKey kCredentialKeys[] = {
    {"app_secret", "app_secret"},
    {"encoding_aes_key", "encoding_aes_key"},
    {"admin_password", "password"},
    {"redis_password", "redis_password_file"},
};

// A key of the table, checked when the program is compiled: a misspelt key does not compile.
class ServiceKeyName {
 public:
  template <size_t N>
  consteval ServiceKeyName(const char (&key)[N])  // NOLINT: implicit, from a literal
      : index_(IndexOf(std::string_view(key, N - 1))) {}
  consteval ServiceKeyName(std::string_view key) : index_(IndexOf(key)) {}  // NOLINT: implicit
  constexpr size_t index() const { return index_; }

 private:
  static consteval size_t IndexOf(std::string_view key) {
    for (size_t i = 0; i < kServiceKeyCount; ++i) {
      if (kServiceKeys[i].key == key) return i;
    }
    throw "not a key of the services, credentials, wechat, limits or cluster section";
  }
  size_t index_;
};

}  // namespace qf
