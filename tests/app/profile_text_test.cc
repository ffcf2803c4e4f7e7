// A text the operator typed, kept on one line of the settings file and read back as typed; a value
// written by hand in the old form reads as before.
#include "app/profile_text.h"

#include <gtest/gtest.h>

#include "app/private_profile.h"
#include "text/code_page.h"

namespace qf {
namespace {

Text Typed(std::string_view utf8) { return FromUtf8KeepingAll(utf8); }

TEST(ProfileTextTest, WhatIsTypedIsWrittenOnOneLineAndReadBackAsTyped) {
  const struct {
    const char* what;
    std::string_view typed;   // UTF-8
    std::string_view stored;  // UTF-8 of the code page 936 bytes the file gets
  } cases[] = {
      {"two lines", "欢迎关注\n回复电影名即可", "欢迎关注\\n回复电影名即可"},
      {"three lines and a trailing break", "a\nb\nc\n", "a\\nb\\nc\\n"},
      {"a backslash", "C:\\temp", "C:\\\\temp"},
      {"\\n typed as two characters", "a\\nb", "a\\\\nb"},
      {"an emoji outside the BMP", "欢迎😀关注", "欢迎&#128512;关注"},
      {"a character the code page lacks, in the BMP", "我❤你", "我&#10084;你"},
      {"all in the code page: byte for byte", "欢迎关注！€ ok", "欢迎关注！€ ok"},
      {"a trail byte that is a backslash", "乗n", "乗n"},
      {"a reference the code page could hold stays literal", "&#65; &#x41; &#;",
       "&#65; &#x41; &#;"},
      {"quotes around it", "\"欢迎光临\"", "\\\"欢迎光临\""},
      {"quotes inside", "say \"hi\" now", "say \"hi\" now"},
      {"blanks at both ends", "  欢迎 ", "\\s 欢迎\\s"},
      {"a tab at the end", "ok\t", "ok\\t"},
      {"a blank alone", " ", "\\s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Text stored = EncodeProfileText(Typed(c.typed));
    EXPECT_EQ(ToUtf8(stored), c.stored);
    EXPECT_EQ(ToUtf8(DecodeProfileText(stored)), c.typed);
  }
}

// Through the file as the reader reads it (blanks trimmed, a pair of quotes taken off): what was
// typed comes back.
TEST(ProfileTextTest, QuotesAndBlanksSurviveTheFile) {
  for (const std::string_view typed : {"\"欢迎光临\"", "  欢迎 ", "\"\"", "\t\"x\" "}) {
    SCOPED_TRACE(typed);
    const Text stored = EncodeProfileText(Typed(typed));
    const ProfileFile file = ProfileFile::FromContent("[setting]\r\nk=" + stored + "\r\n");
    EXPECT_EQ(ToUtf8(DecodeProfileText(file.Get("setting", "k"))), typed);
  }
}

TEST(ProfileTextTest, NoTextCanWriteALineOfItsOwn) {
  // CR LF and a lone CR are line breaks too; a zero ends the text.
  const std::string_view attacks[] = {"hi\r\n[admin]\r\nopenids=oEvil",
                                      "hey\r[wechat]\rcheck_signature=0", "x\n[setting]\nToken=t",
                                      std::string_view("a\0\n[admin]", 10)};
  for (const std::string_view attack : attacks) {
    const Text stored = EncodeProfileText(Text(attack));
    EXPECT_EQ(stored.find_first_of(std::string_view("\r\n\0", 3)), std::string::npos) << stored;
  }
  EXPECT_EQ(DecodeProfileText(EncodeProfileText("hi\r\n[admin]\r\nopenids=oEvil")),
            "hi\n[admin]\nopenids=oEvil");
  EXPECT_EQ(DecodeProfileText(EncodeProfileText("a\rb")), "a\nb");
  EXPECT_EQ(EncodeProfileText(std::string_view("a\0b", 3)), "a");
}

TEST(ProfileTextTest, AValueWrittenByHandInTheOldFormReadsAsBefore) {
  for (const std::string_view old :
       {"欢迎关注本号，回复电影名即可", "a\\b \\t c\\", "price: 5&#", "乗\\乗"}) {
    SCOPED_TRACE(old);
    EXPECT_EQ(DecodeProfileText(FromUtf8(old)), FromUtf8(old));
  }
}

}  // namespace
}  // namespace qf
