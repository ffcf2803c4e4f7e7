// The settings a request is answered with, made by the program from the settings file whenever it
// changes and shared by the requests until it changes again; each stage reads its own part.
// Plain values: any thread may read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "callback/address_ranges.h"
#include "text/text.h"

namespace qf {

// How long a title's search is kept (delivery/search_cache.h).
struct SearchCacheSettings {
  std::chrono::seconds found{0};  // 0: no cache at all
  std::chrono::seconds notFound{0};
  std::chrono::seconds stale{0};
  size_t titles = 0;
};

// What is done with messages from addresses outside WeChat's callback addresses.
enum class CallbackIpCheck { kOff, kLog, kEnforce };

// WeChat's list of callback addresses and when it was fetched.
struct CallbackAddresses {
  AddressRanges ranges;
  std::time_t fetchedAt = 0;  // Unix time
};

// Who may be answered at all (callback/request_admission.h, callback/request_opening.h).
struct AdmissionSettings {
  Text token{};
  // The account's own keys.
  Bytes aesKey{};                        // the decoded EncodingAESKey (32 bytes); empty without one
  Text appId{};                          // when set, a decrypted message must name this AppID
  bool checkSignature = true;            // every message must carry WeChat's signature
  std::chrono::seconds maxClockSkew{0};  // 0: timestamps are not checked
  CallbackIpCheck callbackIps = CallbackIpCheck::kOff;
  // WeChat's callback addresses as last fetched; null until a list has been fetched.
  std::shared_ptr<const CallbackAddresses> callbackAddresses{};
  AddressRanges trustedProxies{};  // peers whose X-Real-IP / X-Forwarded-For are believed
  // The Token and EncodingAESKey before the last change (empty: unchanged), accepted until
  // `previousUntil` (Unix time) while WeChat and the other instances move to the new ones.
  Text previousToken{};
  Bytes previousAesKey{};
  std::time_t previousUntil = 0;
};

// The keys WeChat signs and seals a delivery with: the account's own, or the previous ones.
struct AccountKeys {
  Text token;
  Bytes aesKey;
};

// The keys a delivery may still come with while the previous ones are accepted at `now`, to try
// in turn after the current pair: WeChat's settings save a new Token and a new key separately, so
// each previous one is accepted on its own (with the other current), then the two together. None
// once `previousUntil` has passed.
std::vector<AccountKeys> PreviousKeys(const AdmissionSettings& admission, std::time_t now);

// What a message is answered with (callback/message_dispatch.h).
struct DispatchSettings {
  Text welcomeText{};
  Text searchWord{};  // as stored: numeric references (or raw text typed into the file by hand)
  Text newsPictureUrl{};
  size_t keywordChars = 0;  // the longest title searched, in characters; 0: any length
  // The operator's: whose chat commands are obeyed (callback/operator_command.h), and whether
  // every follower's message gets `pauseReply` for now.
  std::vector<Text> operators{};
  bool paused = false;
  Text pauseReply{};
  // Told a follower who sent what the endpoint cannot read (callback/unreadable_message.h), at
  // most once in a while; empty: the empty reply.
  Text otherReply{};
  // The operator's own replies (code page 936): to a text that is exactly a keyword (blanks at its
  // ends aside), and to a menu button's CLICK by its key.
  std::unordered_map<Text, Text> keywords{};
  std::unordered_map<Text, Text> menu{};
};

// How much work one follower may start (delivery/follower_limit.h).
struct FollowerLimitSettings {
  unsigned perMinute = 0;  // searches and coupon lookups in any minute; 0: no limit
  Text reply{};            // told to a follower over it, at most once a minute
};

// What becomes of an answer that misses WeChat's last delivery (delivery/last_delivery.h).
struct LateReplySettings {
  // It goes out as a customer-service message (the account's AppID and AppSecret are set, and
  // late replies are on), from this time on (before it, WeChat refuses them for the account).
  bool on = false;
  std::chrono::system_clock::time_point offUntil{};
  // Given to WeChat's last delivery when the answer is not ready and will not go out as a late
  // reply; the answer is then kept for the follower's next text (delivery/kept_answers.h).
  // Empty: the empty reply, and the answer is dropped.
  Text pendingReply{};
};

// The settings one request is answered with, shared by the requests until they change, by the
// stage that reads them. Every value here is off or empty until the program sets it: the built-in
// values are the settings file's (app/service_keys.h).
struct EndpointSettings {
  AdmissionSettings admission{};
  DispatchSettings dispatch{};
  SearchCacheSettings cache{};
  FollowerLimitSettings limits{};
  LateReplySettings late{};
};

}  // namespace qf
