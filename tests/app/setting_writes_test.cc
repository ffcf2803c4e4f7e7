// `--set KEY=VALUE` as a terminal gives it (UTF-8): where each key goes and in which form the file
// keeps it, every other line kept, and what cannot be written refused with a reason.
#include "app/setting_writes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/private_profile.h"
#include "app/profile_text.h"
#include "support/gbk.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;

// SettingWriteOf turns one UTF-8 KEY=VALUE into a section, key and value. The key alone chooses
// the section, and a dotted key names its section before the dot. Values are converted to the code
// page with line breaks written as \n.
TEST(SettingWritesTest, EachKeyGoesToItsSectionInTheFormTheFileKeeps) {
  struct Case {
    std::string set;
    std::string section, key, value;
  };
  // The search word is stored as a decimal character reference, not as code-page text. For
  // Token=a=b, the split is at the first '=' only.
  const Case cases[] = {
      {"Token=abc123", "setting", "Token", "abc123"},
      {"关注回复=欢迎\n回复片名😀", "setting", Gbk("关注回复"), Gbk("欢迎\\n回复片名&#128512;")},
      {"搜索词=搜", "setting", Gbk("搜索词"), "&#25628"},
      {"other_reply=只看文字", "wechat", "other_reply", Gbk("只看文字")},
      {"app_secret=0123", "wechat", "app_secret", "0123"},
      {"port=8081", "server", "port", "8081"},
      {"keywords.帮助=发送片名\n即可", "keywords", Gbk("帮助"), Gbk("发送片名\\n即可")},
      {"menu.V1001=今日", "menu", "V1001", Gbk("今日")},
      {"Token=a=b", "setting", "Token", "a=b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    std::string error;
    const std::optional<SettingWrite> write = SettingWriteOf(c.set, error);
    ASSERT_TRUE(write) << error;
    EXPECT_EQ(write->section, c.section);
    EXPECT_EQ(write->key, c.key);
    EXPECT_EQ(write->value, c.value);
  }
  // The refused inputs are: a misspelled key, an empty key, no '=', a search word of '#', and a
  // dotted key whose section or key is empty. Each refusal must also fill in an error.
  for (const char* refused : {"Tokn=a", "=a", "noequals", "搜索词=#", ".x=1", "keywords.=1"}) {
    std::string error;
    EXPECT_FALSE(SettingWriteOf(refused, error)) << refused;
    EXPECT_FALSE(error.empty()) << refused;
  }
}

TEST(SettingWritesTest, WritingKeepsEveryOtherLineAndARefusalWritesNothing) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("qf-set-" + std::to_string(getpid()) + ".ini"))
          .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      << "; mine\r\n[setting]\r\nToken=old\r\n[services]\r\npublic_ip=http://ip\r\n";
  // WriteSettings returns an empty string on success and a reason otherwise.
  EXPECT_EQ(WriteSettings(path, {"Token=new", "关注回复=你好"}), "");
  const ProfileFile file = ProfileFile::Read(path);
  EXPECT_EQ(file.Get("setting", "Token"), "new");
  EXPECT_EQ(DecodeProfileText(file.Get("setting", Gbk("关注回复"))), Gbk("你好"));
  EXPECT_EQ(file.Get("services", "public_ip"), "http://ip");
  // nokey is refused, so the whole batch returns a reason.
  EXPECT_NE(WriteSettings(path, {"Token=later", "nokey=1"}), "");
  EXPECT_EQ(ProfileFile::Read(path).Get("setting", "Token"), "new");  // not even what came first
  std::filesystem::remove(path);
  // WriteSettings leaves a lock file beside the settings file, so that is deleted too.
  std::filesystem::remove(path + ".lock");
}

}  // namespace
}  // namespace qf
