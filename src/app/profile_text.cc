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

// What the escape pair at `at` stands for: "\\n" and "\\\\" anywhere, "\\s" and "\\t" at either end
// of the text and "\\\"" at its start, where the writer puts them; 0 when there is none there, so
// that a backslash written by hand in the old form stays.
char Unescaped(std::string_view stored, size_t at) {
  if (stored[at] != '\\' || at + 1 >= stored.size()) return 0;
  const bool atAnEnd = at == 0 || at + 2 == stored.size();
  switch (stored[at + 1]) {
    case 'n':
      return '\n';
    case '\\':
      return '\\';
    case 's':
      return atAnEnd ? ' ' : 0;
    case 't':
      return atAnEnd ? '\t' : 0;
    case '"':
      return at == 0 ? '"' : 0;
    default:
      return 0;
  }
}

}  // namespace

Text EncodeProfileText(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // a zero ends the text
  Text stored;
  stored.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const char c = text[at];
    // The reader trims blanks around a value and takes off a pair of quotes around it: at either
    // end, a blank is escaped, and so is a quote at the start.
    const bool atAnEnd = at == 0 || at + 1 == text.size();
    if (atAnEnd && (c == ' ' || c == '\t')) {
      stored += c == ' ' ? "\\s" : "\\t";
      ++at;
    } else if (at == 0 && c == '"') {
      stored += "\\\"";
      ++at;
    } else if (FourByteFormAt(text, at)) {
      stored +=
          "&#" +
          std::to_string(static_cast<unsigned long>(CodePointOfFourByteForm(text.substr(at, 4)))) +
          ";";
      at += 4;
    } else if (IsLeadByte(c)) {
      stored += text.substr(at, 2);  // a trail byte may be 0x5C, which is no backslash here
      at += 2;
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
    } else if (const char escaped = Unescaped(stored, at)) {
      text += escaped;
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
