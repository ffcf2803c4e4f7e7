// WeChat's faces as a follower's text carries them: the classic faces as codes ("/::)") and
// every face, old and new, as its bracketed name in Chinese or English ("[微笑]", "[Smile]").
// Pure tables; any thread.
#pragma once

#include <span>
#include <string_view>

namespace qf {

// The codes, UTF-8 (ASCII), longest first so that the first that matches is the whole code.
std::span<const std::string_view> WeChatFaceCodes();
// The names without brackets, UTF-8.
std::span<const std::string_view> WeChatFaceNames();

}  // namespace qf
