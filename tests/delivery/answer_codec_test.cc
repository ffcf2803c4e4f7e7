/*
 * Checks that an answer survives EncodeAnswer and DecodeAnswer unchanged, that each Kind and
 * Outcome name reads back as its value, and that DecodeAnswer returns nothing for anything else.
 * The refused documents are hand-built MessagePack maps carrying reply, verbatim, kind, sent and
 * content.
 */
#include "delivery/answer_codec.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/gbk.h"

namespace qf {
namespace {

TEST(AnswerCodec, AnAnswerCrossesAsItWas) {
  Answer answer;
  // Code-page bytes that are not UTF-8, a zero byte and a control character travel unchanged.
  answer.reply = "<xml><Content><![CDATA[" + testing::Gbk("关于您要观看的") + std::string(1, '\0') +
                 "\x1d]]></Content></xml>";
  answer.kind = Kind::kText;
  answer.outcome = Outcome::kTextReply;
  answer.content = testing::Gbk("星际");
  const std::optional<Answer> back = DecodeAnswer(EncodeAnswer(answer));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->reply, answer.reply);
  EXPECT_FALSE(back->verbatim);
  EXPECT_EQ(back->kind, Kind::kText);
  EXPECT_EQ(back->outcome, Outcome::kTextReply);
  EXPECT_EQ(back->content, answer.content);

  // An empty reply with the failed outcome must still decode as an answer, not as nothing.
  const Answer empty{Text(), false, Kind::kRequest, Outcome::kFailed};
  const std::optional<Answer> emptyBack = DecodeAnswer(EncodeAnswer(empty));
  ASSERT_TRUE(emptyBack);
  EXPECT_TRUE(emptyBack->reply.empty());
  EXPECT_EQ(emptyBack->outcome, Outcome::kFailed);
}

TEST(AnswerCodec, EveryKindAndOutcomeHasOneNameThatReadsBack) {
  // Covers every value from zero up to kRepeatedDelivery; two values sharing a name would read
  // back wrongly here.
  for (int k = 0; k <= static_cast<int>(Kind::kRepeatedDelivery); ++k) {
    const auto kind = static_cast<Kind>(k);
    EXPECT_EQ(KindNamed(NameOf(kind)), kind) << NameOf(kind);
  }
  for (int o = 0; o <= static_cast<int>(Outcome::kUnansweredElsewhere); ++o) {
    const auto outcome = static_cast<Outcome>(o);
    EXPECT_EQ(OutcomeNamed(NameOf(outcome)), outcome) << NameOf(outcome);
  }
}

TEST(AnswerCodec, WhatIsNotAnAnswerIsRefused) {
  const std::string encoded = EncodeAnswer({"<xml/>", false, Kind::kText, Outcome::kTextReply});
  // An answer naming a kind or an outcome this program does not know (a newer instance's).
  const auto renamed = [](const char* field, const char* name) {
    nlohmann::json document = {{"reply", "<xml/>"},
                               {"verbatim", false},
                               {"kind", "text"},
                               {"sent", "text reply"},
                               {"content", ""}};
    // Only one field changes, so each refused document differs from an accepted one by a single
    // unknown name.
    document[field] = name;
    const std::vector<std::uint8_t> bytes = nlohmann::json::to_msgpack(document);
    return std::string(bytes.begin(), bytes.end());
  };
  // The unchanged layout decodes, so the later refusals come from the renamed values rather than
  // the hand-built document.
  ASSERT_TRUE(DecodeAnswer(renamed("kind", "text")));
  // Empty input, plain text, a truncated encoding and stray short byte strings are refused too.
  for (const std::string& bytes :
       {std::string(), std::string("garbage"), encoded.substr(0, encoded.size() / 2),
        std::string("\x80", 1), std::string("\xa1\x61\x01", 3), renamed("kind", "telepathy"),
        renamed("sent", "a poem")}) {
    EXPECT_FALSE(DecodeAnswer(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace qf
