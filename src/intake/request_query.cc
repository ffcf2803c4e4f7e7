/*
 * Cuts the target out of the request line, between its first space and the next. It then scans the
 * target's query, pair by pair at each "&", for the first name equal to `name` exactly.
 */
#include "intake/request_query.h"

namespace qf {

Text QueryValue(std::string_view requestText, std::string_view name) {
  const std::string_view line = requestText.substr(0, requestText.find("\r\n"));
  const size_t targetStart = line.find(' ');
  if (targetStart == std::string_view::npos) return Text();
  std::string_view target = line.substr(targetStart + 1);
  target = target.substr(0, target.find(' '));
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return Text();
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name) {
      // A bare name without "=" gives "", the same as an absent one.
      return eq == std::string_view::npos ? Text() : Text(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return Text();
}

}  // namespace qf
