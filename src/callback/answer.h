// What the stages of the request path hand each other (callback/request_path.h): the decision
// about a message, the service call it may need, and the answer before it is sealed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "callback/message_envelope.h"
#include "callback/operator_command.h"
#include "text/text.h"

namespace qf {

// How a reply must leave: in plain, or sealed for an account in safe mode.
struct Sealing {
  bool encrypted = false;
  Bytes aesKey;  // 32 bytes when encrypted
  Text token;
  Bytes appId;  // written into the sealed reply
};

// What a request was. Its name (NameOf) is the word the access log and the metrics use.
enum class Kind : std::uint8_t {
  kVerification,      // "verification"
  kSubscribe,         // "subscribe"
  kText,              // "text"
  kOtherMessage,      // "other message"
  kMessage,           // "message": one that did not open
  kNoMessage,         // "no message"
  kRequest,           // "request": one that failed before it was known
  kRepeatedDelivery,  // "repeated delivery"
  kVoice,             // "voice": a voice message, answered as a text when what was said is known
};

// What it got.
enum class Outcome : std::uint8_t {
  kEcho,                  // "echo"
  kMismatch,              // "mismatch": a verification whose signature does not match
  kTextReply,             // "text reply"
  kNews,                  // "news"
  kNoReply,               // "no reply"
  kSignatureMismatch,     // "signature mismatch"
  kMsgSignatureMismatch,  // "msg_signature mismatch"
  kNoAesKey,              // "no encoding_aes_key for a safe-mode delivery"
  kNoEncrypt,             // "no Encrypt in a safe-mode delivery"
  kCannotDecrypt,         // "cannot decrypt"
  kOtherAccount,          // "another account's AppID"
  kFailed,                // "failed, no reply"
  kNotReady,              // "not ready, no reply": WeChat's last delivery, given the empty reply
  kUnansweredElsewhere,   // "unanswered elsewhere, no reply"
  kNoToken,               // "no Token": no Token is set, so no signature can be trusted
  kStaleTimestamp,        // "stale timestamp": signed too long ago (or ahead), a replay
  kUnlistedAddress,       // "unlisted address": not from one of WeChat's callback addresses
  kLimited,               // "limited": the follower started too much work in the last minute
  // "released, no response": the endpoint stopped before the answer was ready; the connection is
  // closed without a response, so that WeChat delivers the message again (to another instance)
  kReleased,
  // "not ready, pending reply": WeChat's last delivery, given the pending reply (the answer is
  // kept for the follower's next text)
  kPendingReply,
  kPaused,  // "paused": answering is paused by the operator; the message got `pause_reply`
  // "malformed query": a signed query without an all-digit timestamp or without a nonce
  kMalformedQuery,
  // "replayed query": a signed query seen before with another request (delivery/seen_queries.h)
  kReplayedQuery,
};

// How many kinds and outcomes there are, for tables indexed by them: the last of each plus one.
inline constexpr size_t kKindCount = static_cast<size_t>(Kind::kVoice) + 1;
inline constexpr size_t kOutcomeCount = static_cast<size_t>(Outcome::kReplayedQuery) + 1;

// The names, from one table; the reverse for names read back (another instance's answers).
std::string_view NameOf(Kind kind);
std::string_view NameOf(Outcome outcome);
std::optional<Kind> KindNamed(std::string_view name);
std::optional<Outcome> OutcomeNamed(std::string_view name);

// The answer to one request, before sealing: the same for every delivery of a message, which
// each seals its own way. The kind and the outcome feed the access log and the metrics and never
// carry the follower's text.
struct Answer {
  // A reply document (code page 936 XML) for a message; for verification the echo exactly as it
  // came. Empty: the empty reply, the response head alone (WeChat's "no reply").
  Text reply;
  bool verbatim = false;  // the verification echo: never converted or sealed
  Kind kind = Kind::kRequest;
  Outcome outcome = Outcome::kNoReply;
  Text content{};  // a text reply's text, for sending it otherwise (a late reply)
};

// A movie title to search, on a worker.
struct MovieSearchCall {
  Text title;                   // the cleaned title
  bool replyWhenEmpty = false;  // answer with the heading even when nothing is found
};
// A share code to look up, on a worker.
struct CouponLookupCall {
  Text messageText;  // the whole message's text
};
// The operator's chat command, carried out by the program on a worker.
struct CommandCall {
  OperatorCommand command;
};
// A text answered without a service, which goes through the record all the same: an answer kept
// for the follower comes before it.
struct AnsweredCall {
  Answer answer;
};

// A hint for a follower who sent what the endpoint cannot read: given at most once in a while
// to each follower (delivery/follower_hints.h), the empty reply otherwise.
struct HintCall {
  Answer hint;
};
// The follower unsubscribed: what is kept for them goes (the empty reply).
struct FollowerLeftCall {};

// What a message's answer needs after the decision, typed by what it carries.
struct ServiceCall {
  InboundMessage message;  // the message the answer replies to
  std::variant<MovieSearchCall, CouponLookupCall, CommandCall, AnsweredCall, HintCall,
               FollowerLeftCall>
      what;
};

// What the decide stage gives: a finished answer, or the call whose result completes it; and how
// this delivery's reply must leave.
struct Decision {
  std::optional<Answer> answer;
  std::optional<ServiceCall> call;
  Sealing sealing;
  // Answered, though it did not come from WeChat's callback addresses: counted as such.
  bool unlistedAddress = false;
  // Signed with the previous Token (or sealed with the previous EncodingAESKey): logged as such.
  bool previousKeys = false;
};

}  // namespace qf
