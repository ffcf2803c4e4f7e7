#include "app/profile_text.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "text/code_page.h"

namespace qf {
namespace {

// The four-byte form of the character "&#N;" at `at` names, and the reference's length; nothing
// when there is no such reference there or the code page has the character.
std::optional<std::pair<Text, size_t>> LackingCharacterAt(std::string_view stored, size_t at) {
  if (!stored.substr(at).starts_with("&#")) return std::nullopt;
  const size_t semicolon = stored.find(';', at + 2);
  if (semicolon == std::string_view::npos || semicolon - at > 9) return std::nullopt;
  const std::string_view digits = stored.substr(at + 2, semicolon - at - 2);
  std::uint32_t codePoint = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), codePoint);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  Text form = LackingCharacterForm(codePoint);
  if (form.empty()) return std::nullopt;
  return std::pair{std::move(form), semicolon + 1 - at};
}

}  // namespace

Text EncodeProfileText(std::string_view text) {
  Text stored;
  stored.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    if (FourByteFormAt(text, at)) {
      stored +=
          "&#" +
          std::to_string(static_cast<unsigned long>(CodePointOfFourByteForm(text.substr(at, 4)))) +
          ";";
      at += 4;
    } else if (IsLeadByte(c)) {
      stored += text.substr(at, 2);  // a trail byte may be 0x5C, which is no backslash here
      at += 2;
    } else if (c == '\0') {
      break;
    } else if (c == '\r' || c == '\n') {
      stored += "\\n";
      at += c == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
    } else if (c == '\\') {
      stored += "\\\\";
      ++at;
    } else {
      stored += c;
      ++at;
    }
  }
  return stored;
}

Text DecodeProfileText(std::string_view stored) {
  Text text;
  text.reserve(stored.size());
  size_t at = 0;
  while (at < stored.size()) {
    const char c = stored[at];
    if (IsLeadByte(c)) {
      text += stored.substr(at, 2);
      at += 2;
    } else if (c == '\\' && at + 1 < stored.size() &&
               (stored[at + 1] == 'n' || stored[at + 1] == '\\')) {
      text += stored[at + 1] == 'n' ? '\n' : '\\';
      at += 2;
    } else if (const auto lacking = LackingCharacterAt(stored, at)) {
      text += lacking->first;
      at += lacking->second;
    } else {
      text += c;
      ++at;
    }
  }
  return text;
}

}  // namespace qf
