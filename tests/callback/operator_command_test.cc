// Which texts are the operator's commands: only exact command words, only from a listed operator,
// only when the message can be trusted; read as typed, so no search word can hide one.
#include "callback/operator_command.h"

#include <gtest/gtest.h>

#include "support/gbk.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;
using Verb = OperatorCommand::Verb;

InboundMessage Text(std::string_view from, const qf::Text& content) {
  InboundMessage m;
  m.fromUserName = std::string(from);
  m.msgType = "text";
  m.content = content;
  m.typed = content;
  return m;
}

TEST(OperatorCommandTest, OnlyExactCommandsFromAListedOperatorOfATrustedMessage) {
  const std::vector<qf::Text> operators = OperatorIdsOf(" oOp1 ,,oOp2");
  ASSERT_EQ(operators, (std::vector<qf::Text>{"oOp1", "oOp2"}));
  struct Case {
    const char* what;
    std::string from;
    std::string contentUtf8;
    bool trusted;
    std::optional<Verb> verb;
    std::string argumentUtf8;
  };
  const Case cases[] = {
      {"status", "oOp1", "#状态", true, Verb::kStatus, ""},
      {"pause", "oOp2", "#暂停", true, Verb::kPause, ""},
      {"resume", "oOp1", "#恢复", true, Verb::kResume, ""},
      {"search word", "oOp1", "#搜索词 电影", true, Verb::kSearchWord, "电影"},
      {"search word emptied", "oOp1", "#搜索词 ", true, Verb::kSearchWord, ""},
      {"welcome, blanks trimmed", "oOp1", "#欢迎  你好 ", true, Verb::kWelcome, "你好"},
      {"an empty welcome: a command, refused by the program", "oOp1", "#欢迎 ", true,
       Verb::kWelcome, ""},
      {"not exactly a command", "oOp1", "#状态吗", true, std::nullopt, ""},
      {"no blank after the word", "oOp1", "#搜索词电影", true, std::nullopt, ""},
      {"from anyone else", "oU1", "#暂停", true, std::nullopt, ""},
      {"untrusted (plain mode, no clock check)", "oOp1", "#暂停", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<OperatorCommand> command =
        OperatorCommandIn(Text(c.from, Gbk(c.contentUtf8)), operators, c.trusted);
    ASSERT_EQ(command.has_value(), c.verb.has_value());
    if (!command) continue;
    EXPECT_EQ(command->verb, *c.verb);
    EXPECT_EQ(command->argument, Gbk(c.argumentUtf8));
  }
  InboundMessage event = Text("oOp1", "#暂停");
  event.msgType = "event";
  EXPECT_FALSE(OperatorCommandIn(event, operators, true));
}

TEST(OperatorCommandTest, CommandsAreReadAsTypedWhateverTheSearchWord) {
  // The content holds the search word in its stored form; the command is read from `typed`, so a
  // search word of "#" cannot turn "#状态" into a search.
  InboundMessage m = Text("oOp1", Gbk("#状态"));
  m.content = "&#35" + Gbk("状态");
  const std::optional<OperatorCommand> status = OperatorCommandIn(m, {"oOp1"}, true);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->verb, Verb::kStatus);
  // The welcome keeps its line breaks and what the code page lacks.
  const std::optional<OperatorCommand> welcome = OperatorCommandIn(
      Text("oOp1", FromUtf8KeepingAll("#欢迎 欢迎😀关注\n回复电影名即可")), {"oOp1"}, true);
  ASSERT_TRUE(welcome);
  EXPECT_EQ(ToUtf8(welcome->argument), "欢迎😀关注\n回复电影名即可");
  // A message with no text as typed (not a text, or not starting with "#") carries none.
  InboundMessage untyped = Text("oOp1", Gbk("#暂停"));
  untyped.typed.clear();
  EXPECT_FALSE(OperatorCommandIn(untyped, {"oOp1"}, true));
}

TEST(OperatorCommandTest, ASearchWordThatStartsACommandIsKnown) {
  for (const char* word : {"#", "#状", "#搜索词", "#欢迎", "#恢复"}) {
    EXPECT_TRUE(StartsACommand(Gbk(word))) << word;
  }
  for (const char* word : {"", "搜", "状态", "#电影", "##"})
    EXPECT_FALSE(StartsACommand(Gbk(word))) << word;
}

}  // namespace
}  // namespace qf
