/*
 * Walks the head's lines after the request line and returns the first whose name matches `name`
 * case-insensitively and in full length, with blanks trimmed from its value.
 */
#include "intake/request_head.h"

#include <cctype>

namespace qf {

std::string_view HeaderValue(std::string_view requestText, std::string_view name) {
  // Without a blank line, the whole text is taken as the head.
  std::string_view head = requestText.substr(0, requestText.find("\r\n\r\n"));
  size_t lineEnd = head.find("\r\n");  // past the request line
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    const std::string_view line = head.substr(0, lineEnd);
    const size_t colon = line.find(':');
    // The colon must sit exactly at the name's length, so "Host" never matches a "Hostname:" line.
    // Lines without a colon are skipped.
    if (colon == std::string_view::npos || colon != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < colon && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(line[i])) ==
             std::tolower(static_cast<unsigned char>(name[i]));
    }
    if (!same) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    while (!value.empty() &&
           (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
      value.remove_suffix(1);
    }
    return value;
  }
  return {};
}

}  // namespace qf
