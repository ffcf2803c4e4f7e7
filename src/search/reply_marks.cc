/*
 * Each mark is stored as a %u escape paired with ScriptUnescape, which decodes it.
 */
#include "search/reply_marks.h"

#include "text/script_unescape.h"

namespace qf {

const FixedText FilmMark{ScriptUnescape, "%ue231"};
const FixedText LinkMark{ScriptUnescape, "%ue03D"};
const FixedText MoreMark{ScriptUnescape, "%ue252"};
const FixedText ClosingMark{ScriptUnescape, "%ue22F"};

}  // namespace qf
