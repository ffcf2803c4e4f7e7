/*
 * Checks the last step before a reply leaves. DropXmlForbiddenCharacters removes what XML 1.0
 * forbids from UTF-8 text, while SealAnswer converts a reply document to UTF-8 and strips such
 * characters. An echo is passed through untouched, and an answer with no reply becomes the empty
 * string.
 */
#include "callback/reply_sealing.h"

#include <gtest/gtest.h>

#include "callback/message_envelope.h"
#include "support/gbk.h"

namespace qf {
namespace {

using testing::Gbk;

TEST(DropXmlForbiddenCharacters, Table) {
  struct Case {
    const char* name;
    std::string_view in;
    std::string_view out;
  };
  using namespace std::string_view_literals;
  // Only tab, LF and CR survive from C0; U+FFFE and U+FFFF go, U+FFFD stays, and a sequence cut
  // short at the end is left as is.
  const Case cases[] = {
      {"seen in a follower's text",
       "[ \x1d"
       "c]",
       "[ c]"},
      {"tab, LF and CR stay", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"NUL and the rest of C0", "a\0\x01\x1f"sv, "a"},
      {"U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "xyz"},
      {"U+FFFD stays", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"cut short at the end", "\xEF\xBF", "\xEF\xBF"},
      {"Chinese stays", "\xE4\xBA\xBA", "\xE4\xBA\xBA"},
  };
  for (const Case& c : cases) EXPECT_EQ(DropXmlForbiddenCharacters(c.in), c.out) << c.name;
}

TEST(SealAnswer, RepliesLeaveAsUtf8WithoutForbiddenCharactersAndEchoesAsTheyCame) {
  const Text document = BuildTextReply("u", "a", "1", Gbk("人\x01"));
  // The code page 936 character becomes UTF-8 and the \x01 after it is dropped; the result carries
  // no HTTP head.
  EXPECT_EQ(SealAnswer({document, false, Kind::kText, Outcome::kTextReply}, {}, 0),
            "<xml><ToUserName><![CDATA[u]]></ToUserName><FromUserName><![CDATA[a]]>"
            "</FromUserName><CreateTime>1</CreateTime><MsgType><![CDATA[text]]></MsgType>"
            "<Content><![CDATA[\xE4\xBA\xBA]]></Content><FuncFlag>0</FuncFlag></xml>");
  // An echo keeps even a forbidden byte.
  EXPECT_EQ(SealAnswer({"ECHO\x01", true, Kind::kVerification, Outcome::kEcho}, {}, 0), "ECHO\x01");
  EXPECT_EQ(SealAnswer({Text(), false, Kind::kText, Outcome::kNoReply}, {}, 0), "");
}

}  // namespace
}  // namespace qf
