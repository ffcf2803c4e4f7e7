#include "callback/answer_codec.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <unordered_set>

namespace qf {
namespace {

using Json = nlohmann::json;

// An answer's kind and what was sent are views of the program's own names. Those that come from
// another instance are kept here for the life of the process: a handful, since every instance
// uses the same names; past kMostNames a name reads as "other".
std::string_view Interned(std::string_view name) {
  static constexpr size_t kMostNames = 256;
  static std::mutex mutex;
  static std::unordered_set<std::string> names;
  std::lock_guard lock(mutex);
  auto it = names.find(std::string(name));
  if (it == names.end()) {
    if (names.size() >= kMostNames) return "other";
    it = names.emplace(name).first;
  }
  return *it;
}

// Text is code-page bytes, not UTF-8: MessagePack carries strings as they are.
const std::string* StringAt(const Json& document, const char* field) {
  const auto it = document.find(field);
  return it != document.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string EncodeAnswer(const Answer& answer) {
  const Json document = {{"reply", answer.reply},
                         {"verbatim", answer.verbatim},
                         {"kind", answer.kind},
                         {"sent", answer.sent},
                         {"content", answer.content}};
  const std::vector<std::uint8_t> bytes = Json::to_msgpack(document);
  return std::string(bytes.begin(), bytes.end());
}

std::optional<Answer> DecodeAnswer(std::string_view bytes) {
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
  Answer answer;
  answer.reply = *reply;
  answer.verbatim = verbatim->get<bool>();
  answer.kind = Interned(*kind);
  answer.sent = Interned(*sent);
  answer.content = *content;
  return answer;
}

}  // namespace qf
