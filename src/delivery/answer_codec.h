// An answer as instances pass it to each other through Redis: the reply document, whether it is
// verbatim, the names of its kind and outcome (for the access log and the metrics) and a text
// reply's text. The sealing is not passed: every delivery seals the answer its own way. An
// answer whose kind or outcome this program does not know is refused.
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
