/*
 * Takes the text of the first share-code pattern match and strips marker characters from it in two
 * passes; an empty result means no code.
 */
#include "script/share_code.h"

#include "script/regex_object.h"
#include "script/share_code_pattern.h"
#include "text/text_slicing.h"

namespace qf {
namespace {

constexpr std::string_view kYen = "\xA3\xA4";        // "￥"
constexpr std::string_view kGuillemet = "\xA1\xB6";  // "《"
constexpr std::string_view kEuro = "\x80";

Text FirstShareCodeMatch(std::string_view text) {
  RegexObject re;
  re.Match(kShareCodePattern, text);
  return re.MatchText(1);
}

}  // namespace

bool ContainsShareCode(std::string_view text) {
  // An empty match text means the pattern found nothing, so there is no code.
  return !ReplaceMany(FirstShareCodeMatch(text), {{"?", ""}}).empty();
}

Text ExtractShareCode(std::string_view text) {
  const Text first = ReplaceMany(FirstShareCodeMatch(text),
                                 {{"?", ""}, {kYen, ""}, {kGuillemet, ""}, {"$", ""}, {"(", ""}});
  // The second pass removes the remaining two markers from the text already stripped by the first.
  return ReplaceMany(first, {{kEuro, ""}, {")", ""}});
}

}  // namespace qf
