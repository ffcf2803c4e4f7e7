// A follower's text made fit to search and to echo as a movie title: followers type on phones,
// with emoji, WeChat's faces and stray spaces, none of which the site can search (a character
// code page 936 lacks would reach it as "?"). Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/text.h"

namespace qf {

// `text` in code page 936 with what cannot be searched left out: characters outside the Basic
// Multilingual Plane (emoji), U+E001..U+E53E (older clients' emoji), U+FE00..U+FE0F, U+200D and
// U+20E3 (what styles and joins emoji), WeChat's faces as codes ("/::)") and bracketed names
// ("[微笑]", "[Smile]"), and every other character code page 936 lacks.
Text SearchableText(std::u16string_view text);

// SearchableText of the Content of a UTF-8 message document; "" when it has none.
Text SearchableContent(std::string_view utf8Document);

// A title (code page 936) with ASCII spaces and U+3000 trimmed at both ends, then cut after
// `maxChars` characters (0: not cut).
Text TrimKeyword(std::string_view title, size_t maxChars);

}  // namespace qf
