/*
 * Packs an Answer as a MessagePack map of five named fields and reads one back. Decoding requires
 * every field with its type: strings for reply, kind, sent and content, and a boolean for
 * verbatim. The kind and outcome names are mapped back through KindNamed and OutcomeNamed.
 */
#include "delivery/answer_codec.h"

#include <nlohmann/json.hpp>

namespace qf {
namespace {

using Json = nlohmann::json;

// Text is code-page bytes, not UTF-8: MessagePack carries strings as they are.
const std::string* StringAt(const Json& document, const char* field) {
  const auto it = document.find(field);
  // A missing field and a field of another type both give null.
  return it != document.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string EncodeAnswer(const Answer& answer) {
  // The outcome is written under "sent", the key DecodeAnswer reads it back from.
  const Json document = {{"reply", answer.reply},
                         {"verbatim", answer.verbatim},
                         {"kind", NameOf(answer.kind)},
                         {"sent", NameOf(answer.outcome)},
                         {"content", answer.content}};
  const std::vector<std::uint8_t> bytes = Json::to_msgpack(document);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<Answer> DecodeAnswer(std::string_view bytes) {
  // Strict parsing with exceptions off: malformed bytes give a discarded value, which is no
  // object, so the result is nullopt.
  const Json document = Json::from_msgpack(bytes.begin(), bytes.end(), true, false);
  if (!document.is_object()) return std::nullopt;
  const std::string* reply = StringAt(document, "reply");
  const std::string* kind = StringAt(document, "kind");
  const std::string* sent = StringAt(document, "sent");
  const std::string* content = StringAt(document, "content");
  const auto verbatim = document.find("verbatim");
  if (reply == nullptr || kind == nullptr || sent == nullptr || content == nullptr ||
      verbatim == document.end() || !verbatim->is_boolean()) {
    return std::nullopt;
  }
  // Names this program does not know are refused, not guessed at.
  const std::optional<Kind> knownKind = KindNamed(*kind);
  const std::optional<Outcome> knownOutcome = OutcomeNamed(*sent);
  if (!knownKind || !knownOutcome) return std::nullopt;
  return Answer{*reply, verbatim->get<bool>(), *knownKind, *knownOutcome, *content};
}

}  // namespace qf
