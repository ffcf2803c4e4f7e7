// WeChat shows a text reply only while its Content is at most kMaxReplyContentBytes of UTF-8;
// a longer one the follower never sees. These cut a reply to fit. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace qf {

inline constexpr size_t kMaxReplyContentBytes = 2047;

// `text` (code page 936), cut after its last whole character whose UTF-8 still fits `maxBytes`.
Text CutToUtf8Bytes(std::string_view text, size_t maxBytes = kMaxReplyContentBytes);

// `heading` followed by `list` (code page 936), the list cut after its last whole entry that
// fits `maxBytes` of UTF-8 in all. An entry is two lines, a title and its link, as every list of
// the movie search is made. When not even the heading fits, it is cut as CutToUtf8Bytes cuts.
Text FitListReply(std::string_view heading, std::string_view list,
                  size_t maxBytes = kMaxReplyContentBytes);

}  // namespace qf
