/*
 * Turns each Kind and Outcome into the name used by the access log and the metrics, and turns such
 * a name back into its value. Each enum has one table, indexed by the enumerator's numeric value.
 * Reading a name back is a linear scan of that same table. The file also names repeated-delivery
 * ends, late-reply ends and search-cache results.
 */
#include "callback/answer.h"
#include "callback/endpoint_observer.h"

#include <array>

namespace qf {
namespace {

// Entry i names the Kind whose value is i, so this list must follow the enum's order; the same
// holds for kOutcomeNames.
constexpr std::array<std::string_view, kKindCount> kKindNames = {
    "verification", "subscribe",         "text", "other message", "message", "no message",
    "request",      "repeated delivery", "voice"};

constexpr std::array<std::string_view, kOutcomeCount> kOutcomeNames = {
    "echo",
    "mismatch",
    "text reply",
    "news",
    "no reply",
    "signature mismatch",
    "msg_signature mismatch",
    "no encoding_aes_key for a safe-mode delivery",
    "no Encrypt in a safe-mode delivery",
    "cannot decrypt",
    "another account's AppID",
    "failed, no reply",
    "not ready, no reply",
    "unanswered elsewhere, no reply",
    "no Token",
    "stale timestamp",
    "unlisted address",
    "limited",
    "released, no response",
    "not ready, pending reply",
    "paused",
    "malformed query",
    "replayed query"};

// Every name is given: a missing one would be an empty name.
static_assert(!kKindNames.back().empty());
static_assert(!kOutcomeNames.back().empty());

template <typename Enum, size_t N>
std::optional<Enum> Named(const std::array<std::string_view, N>& names, std::string_view name) {
  for (size_t i = 0; i < N; ++i) {
    // A name is found by its position, so "text", at index 2, gives Kind::kText; an unknown name
    // falls through to nullopt.
    if (names[i] == name) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view NameOf(Kind kind) { return kKindNames[static_cast<size_t>(kind)]; }
std::string_view NameOf(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }
std::optional<Kind> KindNamed(std::string_view name) { return Named<Kind>(kKindNames, name); }
std::optional<Outcome> OutcomeNamed(std::string_view name) {
  return Named<Outcome>(kOutcomeNames, name);
}

std::string_view NameOf(RepeatedDeliveryEnd end) {
  // Every value other than kJoined reads as "not ready".
  return end == RepeatedDeliveryEnd::kJoined ? "joined" : "not ready";
}

std::string_view NameOf(LateReplyEnd end) {
  switch (end) {
    case LateReplyEnd::kSent:
      return "sent";
    case LateReplyEnd::kFailed:
      return "failed";
    case LateReplyEnd::kDropped:
      return "dropped";
    case LateReplyEnd::kKept:
      return "kept";
    case LateReplyEnd::kPickedUp:
      return "picked up";
  }
  // Reached only by a value outside the listed enumerators.
  return "failed";
}

std::string_view NameOf(SearchCacheResult result) {
  static constexpr std::array<std::string_view, 4> kNames = {"hit", "miss", "joined", "stale"};
  return kNames[static_cast<size_t>(result)];
}

}  // namespace qf
