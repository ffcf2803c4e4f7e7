// One HTTP exchange as the program describes it, and what came of it; the Transport
// (net/transport.h) performs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text/text.h"

namespace qf {

struct HttpTransfer {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headerLines;  // "Name: value"; a value is cut at its first CR or LF
  std::optional<Bytes> body;             // sent with its Content-Length when present (a POST
                                         // without one sends an empty body)
  std::string proxy;                     // host:port; empty: direct
  std::string proxyUser;                 // Basic credentials for the proxy, when not empty
  std::string proxyPassword;
  std::string user;  // Basic credentials for the server, when not empty
  std::string password;
  long connectTimeoutMs = 60000;  // resolving and connecting
  long idleTimeoutSeconds = 30;   // no byte at all for this long ends the exchange
  bool followRedirects = true;
  bool http10 = false;  // HTTP/1.0 instead of HTTP/1.1
};

// How a transfer ended.
enum class TransferOutcome : std::uint8_t {
  kOk,                // an answer came (whatever its status)
  kTimedOut,          // its time-out or the call's deadline passed
  kCancelled,         // the call's cancellation ended it
  kBadAddress,        // not an http or https address libcurl can read
  kNoResources,       // libcurl could not start it (out of memory)
  kTooManyRedirects,  // more than 10
  kFailed,            // anything else: not resolved, refused, reset, an answer cut short
};

struct TransferResult {
  TransferOutcome outcome = TransferOutcome::kOk;
  bool requestSent = false;   // a connection was made and the request went out
  bool headComplete = false;  // the final response's head arrived whole
  Bytes headerBlock;          // that head: status line first, ending with the blank line
  long status = 0;
  Bytes body;          // what arrived of the final response's body
  double seconds = 0;  // how long the exchange took
};

// The largest body kept; a longer one ends the exchange as a failed read. Every service this
// program asks answers with pages and JSON of tens of KB, so this is generous; it bounds what one
// answer can cost in memory, whose copies (UTF-16 for the converters and the regex) multiply it.
inline constexpr size_t kMaxResponseBody = 4u << 20;

}  // namespace qf
