// The head of a whole HTTP request as the assembler hands it over: its header values. Pure; any
// thread.
#pragma once

#include <string_view>

namespace qf {

// The value of the head's first header `name` (matched without regard to case), blanks around it
// dropped; "" when there is none.
std::string_view HeaderValue(std::string_view requestText, std::string_view name);

}  // namespace qf
