// The private-use characters that mark the lines of a movie list. They live in code page 936's
// user-defined area and reach the follower's client as U+E231, U+E03D, U+E252 and U+E22F.
#pragma once

#include "text/fixed_text.h"

namespace qf {

extern const FixedText FilmMark;     // U+E231
extern const FixedText LinkMark;     // U+E03D
extern const FixedText MoreMark;     // U+E252
extern const FixedText ClosingMark;  // U+E22F

}  // namespace qf
