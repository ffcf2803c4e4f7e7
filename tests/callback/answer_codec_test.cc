/*
 * Checks EncodeAnswer and DecodeAnswer as a pair. An Answer's reply bytes, kind, sent label and
 * content survive the round trip, but its sealing comes back cleared and verbatim comes back
 * false. Input that is empty, cut short or not an encoding makes DecodeAnswer return nullopt.
 */
#include "callback/answer_codec.h"

#include <gtest/gtest.h>

#include "support/gbk.h"

namespace qf {
namespace {

TEST(AnswerCodec, AnAnswerCrossesAsItWasSaveItsSealing) {
  Answer answer;
  // Code-page bytes that are not UTF-8, a zero byte and a control character travel unchanged.
  answer.reply = "<xml><Content><![CDATA[" + testing::Gbk("关于您要观看的") + std::string(1, '\0') +
                 "\x1d]]></Content></xml>";
  answer.kind = "text";
  answer.sent = "text reply";
  answer.content = testing::Gbk("星际");
  answer.sealing.encrypted = true;
  answer.sealing.token = "not passed";
  const std::optional<Answer> back = DecodeAnswer(EncodeAnswer(answer));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->reply, answer.reply);
  EXPECT_FALSE(back->verbatim);
  EXPECT_EQ(back->kind, "text");
  EXPECT_EQ(back->sent, "text reply");
  EXPECT_EQ(back->content, answer.content);
  EXPECT_FALSE(back->sealing.encrypted);
  EXPECT_TRUE(back->sealing.token.empty());

  // Even an empty reply must come back as a decoded Answer rather than nullopt.
  const Answer empty{Text(), false, "request", "failed, no reply", {}};
  const std::optional<Answer> emptyBack = DecodeAnswer(EncodeAnswer(empty));
  ASSERT_TRUE(emptyBack);
  EXPECT_TRUE(emptyBack->reply.empty());
  EXPECT_EQ(emptyBack->sent, "failed, no reply");
}

TEST(AnswerCodec, WhatIsNotAnAnswerIsRefused) {
  const std::string encoded = EncodeAnswer({"<xml/>", false, "text", "text reply", {}});
  // Cutting a valid encoding in half is enough for it to be refused.
  for (const std::string& bytes :
       {std::string(), std::string("garbage"), encoded.substr(0, encoded.size() / 2),
        std::string("\x80", 1), std::string("\xa1\x61\x01", 3)}) {
    EXPECT_FALSE(DecodeAnswer(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace qf
