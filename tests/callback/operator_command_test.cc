// Which texts are the operator's commands: only exact command words, only from a listed operator,
// only when the message can be trusted; the search word inside a command reads as typed.
#include "callback/operator_command.h"

#include <gtest/gtest.h>

#include "support/gbk.h"
#include "text/char_refs.h"

namespace qf {
namespace {

using testing::Gbk;
using Verb = OperatorCommand::Verb;

InboundMessage Text(std::string_view from, const qf::Text& content) {
  InboundMessage m;
  m.fromUserName = std::string(from);
  m.msgType = "text";
  m.content = content;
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
      {"welcome needs a text", "oOp1", "#欢迎 ", true, std::nullopt, ""},
      {"not exactly a command", "oOp1", "#状态吗", true, std::nullopt, ""},
      {"no blank after the word", "oOp1", "#搜索词电影", true, std::nullopt, ""},
      {"from anyone else", "oU1", "#暂停", true, std::nullopt, ""},
      {"untrusted (plain mode, no clock check)", "oOp1", "#暂停", false, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<OperatorCommand> command =
        OperatorCommandIn(Text(c.from, Gbk(c.contentUtf8)), operators, "", c.trusted);
    ASSERT_EQ(command.has_value(), c.verb.has_value());
    if (!command) continue;
    EXPECT_EQ(command->verb, *c.verb);
    EXPECT_EQ(command->argument, Gbk(c.argumentUtf8));
  }
  InboundMessage event = Text("oOp1", "#暂停");
  event.msgType = "event";
  EXPECT_FALSE(OperatorCommandIn(event, operators, "", true));
}

TEST(OperatorCommandTest, TheSearchWordInACommandReadsAsTyped) {
  // With "搜" as the search word, the message's content holds it as numeric references.
  const qf::Text stored = EncodeCharRefs(Gbk("搜"));
  const qf::Text content = Gbk("#") + stored + Gbk("索词 ") + stored + Gbk("片");
  const std::optional<OperatorCommand> command =
      OperatorCommandIn(Text("oOp1", content), {"oOp1"}, stored, true);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->verb, Verb::kSearchWord);
  EXPECT_EQ(command->argument, Gbk("搜片"));
}

}  // namespace
}  // namespace qf
