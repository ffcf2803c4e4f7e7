/*
 * Recognises the operator's chat commands in a message's `typed` text and reads the operator list
 * from its comma-separated setting. OperatorCommandIn matches the exact command words held by
 * Word. StartsACommand uses the same words to tell whether a search word would look like the start
 * of a command.
 */
#include "callback/operator_command.h"

#include <algorithm>

#include "text/code_page.h"

namespace qf {
namespace {

// Drops only spaces and tabs.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The command words in code page 936, as the message's content holds them.
const Text& Word(OperatorCommand::Verb verb) {
  // Indexed by Verb, so these entries must stay in the order of the enumerators. The search-word
  // and welcome words end in a space, so their argument starts after it.
  static const Text words[] = {FromUtf8("#状态"), FromUtf8("#搜索词 "), FromUtf8("#欢迎 "),
                               FromUtf8("#暂停"), FromUtf8("#恢复")};
  return words[static_cast<size_t>(verb)];
}

}  // namespace

std::optional<OperatorCommand> OperatorCommandIn(const InboundMessage& message,
                                                 const std::vector<Text>& operators, bool trusted) {
  const Text& text = message.typed;
  // `typed` is set only for text that starts with '#'. A spoken voice message therefore never
  // reaches the list check.
  if (!trusted || message.msgType != "text" || !text.starts_with('#')) return std::nullopt;
  if (std::find(operators.begin(), operators.end(), message.fromUserName) == operators.end()) {
    return std::nullopt;
  }
  using Verb = OperatorCommand::Verb;
  for (const Verb verb : {Verb::kStatus, Verb::kPause, Verb::kResume}) {
    // These three must match the whole text, so "#暂停 now" is not a pause.
    if (text == Word(verb)) return OperatorCommand{verb, Text()};
  }
  for (const Verb verb : {Verb::kSearchWord, Verb::kWelcome}) {
    if (!text.starts_with(Word(verb))) continue;
    // "#搜索词 " with nothing after it gives an empty argument. "#搜索词X", without the space, is no
    // command.
    const std::string_view argument = Trimmed(std::string_view(text).substr(Word(verb).size()));
    // The search word may be set to nothing ("#搜索词 " alone); the welcome text may not, and
    // the operator is told so (OperatorCommands).
    return OperatorCommand{verb, Text(argument)};
  }
  return std::nullopt;
}

bool StartsACommand(std::string_view searchWord) {
  // The empty search word is treated as starting no command.
  if (searchWord.empty()) return false;
  using Verb = OperatorCommand::Verb;
  for (const Verb verb :
       {Verb::kStatus, Verb::kSearchWord, Verb::kWelcome, Verb::kPause, Verb::kResume}) {
    // A prefix of a word counts. "#" starts every word, so it gives true.
    if (Word(verb).starts_with(searchWord)) return true;
  }
  return false;
}

std::vector<Text> OperatorIdsOf(std::string_view list) {
  std::vector<Text> ids;
  // " a, ,b" gives {"a", "b"}: blanks around each id are trimmed, and the empty middle id is
  // dropped.
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view id = Trimmed(list.substr(0, comma));
    if (!id.empty()) ids.emplace_back(id);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return ids;
}

}  // namespace qf
