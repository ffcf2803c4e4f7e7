// The operator's chat commands: a text from a follower listed in `[admin] openids` that is exactly
// "#状态", "#搜索词 X", "#欢迎 X", "#暂停" or "#恢复". Obeyed only when the message can be trusted
// to be WeChat's: its delivery was in safe mode (the body itself signed), or its signed query's
// timestamp was checked against the clock (a replay is refused); in plain mode without that check
// the body could be anyone's. Anything else, and anything from anyone else, is an ordinary text.
// Commands are read from the text as typed, before the search word is looked for, so that no
// search word can hide them. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "callback/message_envelope.h"
#include "text/text.h"

namespace qf {

struct OperatorCommand {
  enum class Verb : std::uint8_t { kStatus, kSearchWord, kWelcome, kPause, kResume };
  Verb verb = Verb::kStatus;
  // The X of "#搜索词 X" and "#欢迎 X" (code page 936, what it lacks in the four-byte form), else
  // "".
  Text argument{};
};

// The command `message` carries (in its `typed` text), when it is one and may be obeyed.
// `operators`: the follower ids of `[admin] openids`; `trusted`: whether the message can be
// trusted as above.
std::optional<OperatorCommand> OperatorCommandIn(const InboundMessage& message,
                                                 const std::vector<Text>& operators, bool trusted);

// Whether a command word starts with `searchWord` (code page 936, as typed): such a word would
// make an operator's command look like a search to anything that reads the search word first.
bool StartsACommand(std::string_view searchWord);

// The ids of a comma-separated list, blanks around each dropped, empty ones left out.
std::vector<Text> OperatorIdsOf(std::string_view list);

}  // namespace qf
