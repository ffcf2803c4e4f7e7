#include "app/private_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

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
  void TearDown() override {
    for (const std::string& made : {path_, path_ + ".lock", path_ + ".new", path_ + ".new.lock"}) {
      std::filesystem::remove(made);
    }
    std::filesystem::remove_all(path_ + ".folder");
  }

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
// Stored files rely on the cut; the keys cut are named so that the loader can say so.
TEST_F(PrivateProfileTest, ValuesPastTheLimitAreNamed) {
  const std::string longest(kProfileValueLimit, 'a');
  Write("[setting]\r\nToken=" + longest + "b\r\n关注回复=\"" + longest +
        "\"\r\n[x]\r\n;c=" + longest + "cc\r\nk=" + longest + "\r\n");
  const ProfileFile file = ProfileFile::Read(path_);
  EXPECT_EQ(file.CutValues(), std::vector<std::string>{"setting.Token"});
  EXPECT_EQ(file.Get("setting", "Token"), longest);
}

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

// A save replaces the file whole (a new file renamed over it, nothing left beside it) and keeps
// who may read it; a file made afresh is its owner's alone.
TEST_F(PrivateProfileTest, ASaveReplacesTheFileAndKeepsItsOwnerAndMode) {
  ASSERT_TRUE(WriteProfileString(path_, "setting", "Token", "a"));
  EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0600));
  std::filesystem::permissions(path_, std::filesystem::perms(0640));
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
  }
  struct stat before {};
  ASSERT_EQ(stat(path_.c_str(), &before), 0);
  ASSERT_TRUE(WriteProfileString(path_, "setting", "Token", "b"));
  struct stat after {};
  ASSERT_EQ(stat(path_.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
  }
  EXPECT_EQ(Content(), "[setting]\r\nToken=b\r\n");
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().string().find(path_ + ".saving"), std::string::npos) << entry.path();
  }
}

// Writers meeting on one file, as threads here and as processes elsewhere, each read, edit and
// replace it under the lock beside it: nobody's key is lost. Several keys go in one replace.
TEST_F(PrivateProfileTest, WritersMeetingLoseNothing) {
  std::vector<std::thread> writers;
  for (int writer = 0; writer < 8; ++writer) {
    writers.emplace_back([this, writer] {
      for (int key = 0; key < 25; ++key) {
        EXPECT_TRUE(WriteProfileString(
            path_, "keywords", "w" + std::to_string(writer) + "k" + std::to_string(key), "v"));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  const ProfileFile file = ProfileFile::Read(path_);
  EXPECT_EQ(file.Entries("keywords").size(), 200u);
  EXPECT_EQ(WriteProfileStrings(path_, {{"setting", "Token", "t"}, {"keywords", "w0k0", "x"}}), "");
  EXPECT_EQ(ProfileFile::Read(path_).Get("keywords", "w0k0"), "x");
  EXPECT_EQ(ProfileFile::Read(path_).Get("setting", "Token"), "t");
}

// Only a file read whole is written over, or one that is not there.
TEST_F(PrivateProfileTest, AFileThatCannotBeReadIsNotWrittenOver) {
  const std::filesystem::path folder = path_ + ".folder";
  std::filesystem::create_directory(folder);
  EXPECT_NE(WriteProfileStrings(folder.string(), {{"s", "k", "v"}}).find("Is a directory"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(WriteProfileStrings(path_ + ".new", {{"s", "k", "v"}}), "");  // not there: made
  EXPECT_EQ(ProfileFile::Read(path_ + ".new").Get("s", "k"), "v");
  EXPECT_NE(WriteProfileStrings(path_, {{"s", "k", "a\nb"}}), "");  // a line break: refused
}

// A section or key that would not read back as itself (a header, a comment, a cut name) is
// refused whole, and nothing is written.
TEST_F(PrivateProfileTest, NamesThatWouldNotReadBackAreRefused) {
  Write("[setting]\r\nToken=t\r\n");
  const struct {
    const char* section;
    const char* key;
    const char* said;
  } cases[] = {
      {"keywords", "[help]", "no key can be named '[help]'"},
      {"keywords", ";x", "no key can be named ';x'"},
      {"keywords", "a=b", "no key can be named 'a=b'"},
      {"keywords", " ", "no key can be named ' '"},
      {"a]b", "c", "no section can be named 'a]b'"},
      {"", "c", "no section can be named ''"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteProfileStrings(path_, {{"setting", "Token", "new"}, {c.section, c.key, "x"}}),
              c.said);
  }
  EXPECT_EQ(Content(), "[setting]\r\nToken=t\r\n");
}

TEST_F(PrivateProfileTest, UnwritablePathFails) {
  EXPECT_FALSE(WriteProfileString("/nonexistent-dir/x.ini", "s", "k", "v"));
}

}  // namespace
}  // namespace qf
