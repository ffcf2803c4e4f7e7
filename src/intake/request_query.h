// The query of a request line: "name=value" pairs after the "?" of its target.
#pragma once

#include <string_view>

#include "text/text.h"

namespace qf {

// The value of the first `name` in the request line's query, as it stands (WeChat's values need
// no decoding); "" when there is none.
Text QueryValue(std::string_view requestText, std::string_view name);

}  // namespace qf
