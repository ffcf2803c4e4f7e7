/*
 * Checks Base64 padding for each remainder of the input length, and ConvertCharset's defaults,
 * pass-through, offset and failure cases, comparing against the Gbk(...) form of each text.
 */
#include <gtest/gtest.h>

#include "net/charset_conversion.h"
#include "support/gbk.h"
#include "text/base64.h"

namespace qf {
namespace {

using testing::Gbk;

TEST(Base64Encode, PaddingFollowsTheRemainder) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("a"), "YQ==");
  EXPECT_EQ(Base64Encode("ab"), "YWI=");
  EXPECT_EQ(Base64Encode("abc"), "YWJj");
  // Ten bytes make three full groups and one byte over, so the output ends in two '=' signs.
  EXPECT_EQ(Base64Encode("user:pa:ss"), "dXNlcjpwYTpzcw==");
  // The explicit length keeps the embedded zero byte, which a string built from the literal alone
  // would stop at.
  EXPECT_EQ(Base64Encode(std::string("\xFF\x00\xFE", 3)), "/wD+");
}

// The two empty names are filled in with the defaults that were used.
TEST(ConvertCharset, DefaultsAreUtf8ToGbkAndWrittenBack) {
  Text from;
  Text to;
  EXPECT_EQ(ConvertCharset("优惠券 ok", from, to), Gbk("优惠券 ok"));
  EXPECT_EQ(from, "UTF-8");
  EXPECT_EQ(to, "GBK");
}

TEST(ConvertCharset, PassesThroughCodePage936AndCuts) {
  Text from = "GBK";
  Text to = "utf-8";
  // The emoji has no place in code page 936, whatever the two ends are.
  Text utf8From = "UTF-8";
  Text gbkTo;
  EXPECT_EQ(ConvertCharset("a\xF0\x9F\x98\x80"
                           "b",
                           utf8From, gbkTo),
            "a?b");
  Text sameFrom = "UTF-8";
  Text sameTo = "UTF-8";
  EXPECT_EQ(ConvertCharset("x\xF0\x9F\x98\x80", sameFrom, sameTo), "x?");
  EXPECT_EQ(ConvertCharset(Gbk("券"), from, to), "券");
  // With 2 as the last argument, the first two bytes ("ab") are left out and only the character is
  // converted.
  EXPECT_EQ(ConvertCharset(Gbk("ab券"), from, to, 2), "券");
  EXPECT_EQ(ConvertCharset("", from, to), "");
  Text unknown = "no-such-charset";
  // An unknown charset name gives an empty result.
  EXPECT_EQ(ConvertCharset("abc", unknown, to), "");
}

}  // namespace
}  // namespace qf
