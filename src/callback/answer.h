// What the stages of the request path hand each other (callback/request_path.h): the decision
// about a message, the service call it may need, and the answer before it is sealed.
#pragma once

#include <optional>
#include <string_view>

#include "callback/message_envelope.h"
#include "text/text.h"

namespace qf {

// How a reply must leave: in plain, or sealed for an account in safe mode.
struct Sealing {
  bool encrypted = false;
  Bytes aesKey;  // 32 bytes when encrypted
  Text token;
  Bytes appId;  // written into the sealed reply
};

// The answer to one request, before sealing. The kind and what was sent feed the access log and
// never carry the follower's text.
struct Answer {
  // A reply document (code page 936 XML) for a message; for verification the echo exactly as it
  // came. Empty: the empty reply, the response head alone (WeChat's "no reply").
  Text reply;
  bool verbatim = false;  // the verification echo: never converted or sealed
  std::string_view kind;  // what the request was: "verification", "subscribe", "text", ...
  std::string_view sent;  // what it got: "echo", "text reply", "news", "no reply", ...
  Sealing sealing;
  Text content{};  // a text reply's text, for sending it otherwise (a late reply)
};

// The one outside service an answer may need, asked on a worker.
struct ServiceCall {
  enum class Service { kMovieSearch, kCouponLookup };
  Service service = Service::kMovieSearch;
  Text query;                   // the search keyword, or the whole message text for a coupon
  bool replyWhenEmpty = false;  // search: answer with the heading even when nothing is found
  InboundMessage message;       // the message the answer replies to
  Sealing sealing;              // how the answer must leave
};

// What the decide stage gives: a finished answer, or the call whose result completes it.
struct Decision {
  std::optional<Answer> answer;
  std::optional<ServiceCall> call;
};

}  // namespace qf
