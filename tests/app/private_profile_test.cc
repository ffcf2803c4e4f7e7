#include "app/private_profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace qf {
namespace {

class PrivateProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (std::filesystem::temp_directory_path() /
             ("qf-profile-" + std::to_string(getpid()) + ".ini"))
                .string();
    std::filesystem::remove(path_);
  }
  void TearDown() override { std::filesystem::remove(path_); }

  void Write(const std::string& content) { std::ofstream(path_, std::ios::binary) << content; }
  std::string Content() {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string path_;
};

TEST_F(PrivateProfileTest, MissingFileSectionOrKeyReadsEmpty) {
  EXPECT_EQ(ReadProfileString(path_, "setting", "Token"), "");
  Write("[other]\r\nToken=x\r\n");
  EXPECT_EQ(ReadProfileString(path_, "setting", "Token"), "");
  EXPECT_EQ(ReadProfileString(path_, "other", "Nope"), "");
}

TEST_F(PrivateProfileTest, NamesIgnoreCaseAndBlanks) {
  Write("; comment\r\n[ Setting ]\r\n  token =  abc  \r\nq=\"quoted\"\r\n[next]\r\ntoken=no\r\n");
  EXPECT_EQ(ReadProfileString(path_, "SETTING", "Token"), "abc");
  EXPECT_EQ(ReadProfileString(path_, "setting", "q"), "quoted");
  EXPECT_EQ(ReadProfileString(path_, "next", "TOKEN"), "no");
}

TEST_F(PrivateProfileTest, WritingCreatesFileAndSection) {
  ASSERT_TRUE(WriteProfileString(path_, "setting", "Token", "t1"));
  EXPECT_EQ(Content(), "[setting]\r\nToken=t1\r\n");
  ASSERT_TRUE(WriteProfileString(path_, "setting", "Other", "o"));
  EXPECT_EQ(Content(), "[setting]\r\nToken=t1\r\nOther=o\r\n");
}

TEST_F(PrivateProfileTest, WritingKeepsEveryOtherLine) {
  Write("# head\n[setting]\nToken=old\n\n[services]\nvideo_search=http://v\n");
  ASSERT_TRUE(WriteProfileString(path_, "setting", "token", "new"));
  ASSERT_TRUE(WriteProfileString(path_, "setting", "Extra", "e"));
  ASSERT_TRUE(WriteProfileString(path_, "more", "k", "v"));
  EXPECT_EQ(Content(),
            "# head\n[setting]\ntoken=new\nExtra=e\r\n\n[services]\nvideo_search=http://v\n"
            "[more]\r\nk=v\r\n");
}

TEST_F(PrivateProfileTest, LongValuesAreCut) {
  ASSERT_TRUE(WriteProfileString(path_, "s", "long", std::string(20000, 'x')));
  EXPECT_EQ(ReadProfileString(path_, "s", "long").size(), kProfileValueLimit);
}

// A value that would add a line (a section, a key) is refused, and the file left as it was.
TEST_F(PrivateProfileTest, NothingWrittenCanAddALine) {
  Write("[setting]\r\nToken=t\r\n");
  const std::string_view values[] = {"one\r\n[admin]\r\nopenids=oEvil", "a\rb", "a\nb",
                                     std::string_view("a\0b", 3)};
  for (const std::string_view value : values) {
    EXPECT_FALSE(WriteProfileString(path_, "setting", "关注回复", value));
    EXPECT_FALSE(WriteProfileString(path_, value, "k", "v"));
    EXPECT_FALSE(WriteProfileString(path_, "setting", value, "v"));
  }
  EXPECT_EQ(Content(), "[setting]\r\nToken=t\r\n");
}

TEST_F(PrivateProfileTest, UnwritablePathFails) {
  EXPECT_FALSE(WriteProfileString("/nonexistent-dir/x.ini", "s", "k", "v"));
}

}  // namespace
}  // namespace qf
