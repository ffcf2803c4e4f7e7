// The decision logic of the endpoint: which answer a message gets.
//
// Decide is pure: the settings and the message in, a finished answer or one service call out; it
// never waits and may run on the I/O thread. Complete asks the service on a worker and turns its
// result into the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "callback/address_ranges.h"
#include "callback/answer.h"
#include "callback/call_budget.h"
#include "callback/message_actions.h"
#include "callback/message_envelope.h"
#include "callback/search_cache.h"
#include "text/text.h"

namespace qf {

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
  // reply; the answer is then kept for the follower's next text (callback/kept_answers.h).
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

  SearchCacheSettings cache{};  // how long found titles are kept (callback/search_cache.h)

  // The operator's: whose chat commands are obeyed (callback/operator_command.h), and whether
  // every follower's message gets `pauseReply` for now.
  std::vector<Text> operators{};
  bool paused = false;
  Text pauseReply{};
};

Decision Decide(const EndpointSettings& settings, const InboundMessage& message);

// A follower over the limit of work: `tell` as a text reply, or the empty reply when it is empty.
Answer LimitedAnswer(const InboundMessage& message, const Text& tell);

// WeChat's last delivery of `message`, given `text` while its answer is kept for the next text.
Answer PendingAnswer(const InboundMessage& message, const Text& text);
// A text reply to `message` (the answer kept for the follower, a command's answer).
Answer TextAnswer(const InboundMessage& message, const Text& text);

// Any thread; blocks as long as the service takes, within `budget`. A failed service gives the
// empty reply or, for a search that always answers, the heading alone. A command is the
// program's to carry out: here it gets the empty reply.
Answer Complete(const ServiceCall& call, MessageActions& actions, CallBudget& budget);

// What a movie search found for a title: the site first, the catalogue when the site finds
// nothing. Any thread; blocks as Complete does.
struct MovieSearch {
  enum class Result : std::uint8_t {
    kFound,
    kNotFound,  // both services answered, and neither knows the title
    kFailed,    // nothing found, and a service failed: nothing is known of the title
  };
  Result result = Result::kFailed;
  Text list{};
};
MovieSearch SearchMovies(const Text& title, MessageActions& actions, CallBudget& budget);

// The reply to a search message from the list found for its title ("" for none).
Answer SearchReply(const ServiceCall& call, const Text& list);

// What names a message across WeChat's deliveries of it, within its account: the MsgId, or for
// an event its sender, time and event. "" for a message without either.
Text DeliveryKeyOf(const InboundMessage& message);

}  // namespace qf
