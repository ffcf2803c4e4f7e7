// What a follower said in a voice message, as a text to answer: WeChat's recognition of it
// (`Recognition`, given when the account has speech recognition switched on) ends with the
// punctuation the recogniser adds, "变形金刚。", which no title, share code or keyword has.
// Pure; any thread.
#pragma once

#include <string_view>

namespace qf {

// `recognition` (UTF-8) without the "。！？!?.，," and spaces (ASCII and U+3000) at its end, nor
// the spaces at its start. Empty when nothing else is left.
std::string_view SpokenText(std::string_view recognition);

}  // namespace qf
