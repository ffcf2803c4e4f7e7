// The settings a request is answered with, made by the program from the settings file whenever it
// changes and shared by the requests until it changes again; each stage reads its own part.
// Plain values: any thread may read them.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <vector>

#include "callback/address_ranges.h"
#include "text/text.h"

namespace qf {

// How long a title's search is kept (delivery/search_cache.h).
struct SearchCacheSettings {
  std::chrono::seconds found{600};  // 0: no cache at all
  std::chrono::seconds notFound{60};
  std::chrono::seconds stale{3600};
  size_t titles = 10000;
};

// What is done with messages from addresses outside WeChat's callback addresses.
enum class CallbackIpCheck { kOff, kLog, kEnforce };

// WeChat's list of callback addresses and when it was fetched.
struct CallbackAddresses {
  AddressRanges ranges;
  std::time_t fetchedAt = 0;  // Unix time
};

// The settings one request is answered with, shared by the requests until they change.
struct EndpointSettings {
  Text token{};
  Text welcomeText{};
  Text searchWord{};  // as stored: numeric references (or raw text typed into the file by hand)
  Text newsPictureUrl{};
  // The account's own keys.
  Bytes aesKey{};              // the decoded EncodingAESKey (32 bytes); empty without one
  Text appId{};                // when set, a decrypted message must name this AppID
  bool checkSignature = true;  // every message must carry WeChat's signature
  // An answer that misses WeChat's last delivery goes out as a customer-service message (the
  // account's AppID and AppSecret are set, and late replies are on), from this time on (before
  // it, WeChat refuses them for the account).
  bool lateReplies = false;
  std::chrono::system_clock::time_point lateRepliesOffUntil{};
  // Given to WeChat's last delivery when the answer is not ready and will not go out as a late
  // reply; the answer is then kept for the follower's next text (delivery/kept_answers.h).
  // Empty: the empty reply, and the answer is dropped.
  Text pendingReply{};

  // Who may be answered at all (callback/request_admission.h).
  std::chrono::seconds maxClockSkew{0};  // 0: timestamps are not checked
  CallbackIpCheck callbackIps = CallbackIpCheck::kOff;
  // WeChat's callback addresses as last fetched; null until a list has been fetched.
  std::shared_ptr<const CallbackAddresses> callbackAddresses{};
  AddressRanges trustedProxies{};  // peers whose X-Real-IP / X-Forwarded-For are believed

  size_t keywordChars = 40;  // the longest title searched, in characters; 0: any length

  // Searches and coupon lookups one follower may start in any minute; 0: no limit.
  unsigned followerPerMinute = 0;
  Text limitReply{};  // told to a follower over it, at most once a minute

  SearchCacheSettings cache{};  // how long found titles are kept (delivery/search_cache.h)

  // The operator's: whose chat commands are obeyed (callback/operator_command.h), and whether
  // every follower's message gets `pauseReply` for now.
  std::vector<Text> operators{};
  bool paused = false;
  Text pauseReply{};
};

}  // namespace qf
