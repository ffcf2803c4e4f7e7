// An answer as instances pass it to each other through Redis: the reply document, whether it is
// verbatim, its kind and what was sent (for the access log) and a text reply's text. The sealing
// is not passed: every delivery seals the answer its own way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "callback/answer.h"

namespace qf {

std::string EncodeAnswer(const Answer& answer);
// The answer, or nullopt when `bytes` are not one.
std::optional<Answer> DecodeAnswer(std::string_view bytes);

}  // namespace qf
