#include "app/settings_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/private_profile.h"
#include "support/gbk.h"
#include "support/out_of_descriptors.h"
#include "text/char_refs.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;

class SettingsStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::remove_all(path_); }
  void TearDown() override {
    std::filesystem::remove_all(path_);
    std::filesystem::remove(path_ + ".lock");
  }
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("qf-settings-" + std::to_string(getpid()) + ".ini"))
                          .string();
};

TEST_F(SettingsStoreTest, FirstStartShowsEmptyBoxesAndSaveCreatesTheFile) {
  SettingsStore store(path_);
  const Settings shown = store.ShowStoredSettings();
  EXPECT_EQ(shown.token, "");
  EXPECT_EQ(shown.welcomeText, "");
  EXPECT_EQ(shown.searchWord, "");
  ASSERT_TRUE(store.SaveSettings("tok", Gbk("欢迎"), Gbk("搜")));
  EXPECT_EQ(ReadProfileString(path_, "setting", SearchWordKey()), "&#25628");
  EXPECT_EQ(ReadProfileString(path_, "setting", WelcomeTextKey()), Gbk("欢迎"));
  const Settings loaded = store.Snapshot();
  EXPECT_EQ(loaded.token, "tok");
  EXPECT_EQ(loaded.searchWord, "&#25628");  // kept encoded
  EXPECT_EQ(SettingsStore(path_).ShowStoredSettings().searchWord, Gbk("搜"));
}

// The welcome keeps its lines and emoji through the file, and nothing it holds adds a line.
TEST_F(SettingsStoreTest, TheWelcomeIsKeptAsTypedOnOneLine) {
  SettingsStore store(path_);
  ASSERT_TRUE(
      store.SaveSettings("tok", FromUtf8KeepingAll("欢迎😀关注\r\n[admin]\r\nopenids=oEvil"), ""));
  const ProfileFile file = ProfileFile::Read(path_);
  EXPECT_EQ(file.Find("admin", "openids"), std::nullopt);
  EXPECT_EQ(ToUtf8(file.Get("setting", WelcomeTextKey())),
            "欢迎&#128512;关注\\n[admin]\\nopenids=oEvil");
  EXPECT_EQ(ToUtf8(store.Snapshot().welcomeText), "欢迎😀关注\n[admin]\nopenids=oEvil");
  EXPECT_EQ(ToUtf8(SettingsStore(path_).ShowStoredSettings().welcomeText),
            "欢迎😀关注\n[admin]\nopenids=oEvil");

  // The store is what the window's Save, "#欢迎" and an instance applying another's write through.
  const std::string_view attacks[] = {"hey\r[wechat]\rcheck_signature=0", "x\n[setting]\nToken=t2",
                                      std::string_view("a\0\r\n[admin]\r\nopenids=oEvil", 25),
                                      "\r\n\r\n", "k=v\n=\n["};
  for (const std::string_view attack : attacks) {
    ASSERT_TRUE(store.SaveSettings("tok", Text(attack), ""));
    const ProfileFile after = ProfileFile::Read(path_);
    EXPECT_EQ(after.Find("admin", "openids"), std::nullopt);
    EXPECT_EQ(after.Find("wechat", "check_signature"), std::nullopt);
    EXPECT_EQ(after.Get("setting", TokenKey()), "tok");
  }
}

TEST_F(SettingsStoreTest, SearchWordEncodings) {
  SettingsStore store(path_);
  store.SaveSettings("", "", "ab ");
  EXPECT_EQ(store.ReadSettingValue(SearchWordKey()), "&#97&#98&#32");
  store.SaveSettings("", "", "   ");
  EXPECT_EQ(store.ReadSettingValue(SearchWordKey()), "");
}

TEST_F(SettingsStoreTest, ReloadSearchWordSeesHandEdits) {
  SettingsStore store(path_);
  store.SaveSettings("tok", "w", "a");
  WriteProfileString(path_, "setting", SearchWordKey(), "raw");
  WriteProfileString(path_, "setting", TokenKey(), "changed");
  store.ReloadSearchWord();
  EXPECT_EQ(store.Snapshot().searchWord, "raw");
  EXPECT_EQ(store.Snapshot().token, "tok");  // the token waits for the next load
}

// The search word is re-read only when the file may have changed: an editor that rewrites the
// file in place with a value of the same size, at once and again after the file has settled,
// must still be seen.
TEST_F(SettingsStoreTest, ReloadSearchWordSeesSameSizeRewritesInPlace) {
  const auto rewrite = [&](const char* word) {
    std::FILE* file = std::fopen(path_.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    const std::string text = std::string("[setting]\r\n") + Gbk("搜索词") + "=" + word + "\r\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  };
  WriteProfileString(path_, "setting", SearchWordKey(), "aaaa");
  SettingsStore store(path_);
  for (const char* word : {"bbbb", "cccc"}) {
    store.ReloadSearchWord();
    rewrite(word);
    store.ReloadSearchWord();
    EXPECT_EQ(store.Snapshot().searchWord, word);
  }
  // Settled: the stamp is trusted, and an in-place rewrite still changes it.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(5);
  std::filesystem::last_write_time(path_, old);
  store.ReloadSearchWord();
  rewrite("dddd");
  std::filesystem::last_write_time(path_, old);
  store.ReloadSearchWord();
  EXPECT_EQ(store.Snapshot().searchWord, "dddd");
}

TEST_F(SettingsStoreTest, AReadThatFailsForNowKeepsTheValuesAndIsTriedAgain) {
  SettingsStore store(path_);
  store.SaveSettings("tok", "hello", "a");
  WriteProfileString(path_, "setting", SearchWordKey(), "new");
  WriteProfileString(path_, "setting", TokenKey(), "tok2");
  // Past a second the file counts as settled, and its stamp is trusted until it changes again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  {
    testing::OutOfDescriptors exhausted;
    store.ReloadSearchWord();
    EXPECT_FALSE(store.LoadSettings());
    EXPECT_FALSE(store.WriteSettingValue(TokenKey(), "lost"));  // the file is left as it is
  }
  EXPECT_EQ(store.Snapshot().searchWord, "&#97");
  EXPECT_EQ(store.Snapshot().token, "tok");
  EXPECT_EQ(store.Snapshot().welcomeText, "hello");
  store.ReloadSearchWord();
  EXPECT_EQ(store.Snapshot().searchWord, "new");
  EXPECT_TRUE(store.LoadSettings());
  EXPECT_EQ(store.Snapshot().token, "tok2");
}

// A file that is there but cannot be read stands for nothing: the values read before stay, and
// nothing is written over it.
TEST_F(SettingsStoreTest, AFileThatCannotBeReadKeepsTheValuesAndIsNotWritten) {
  SettingsStore store(path_);
  ASSERT_TRUE(store.SaveSettings("tok", "w", "a"));
  const Settings before = store.Snapshot();
  ASSERT_EQ(before.token, "tok");
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  EXPECT_FALSE(store.LoadSettings());
  store.ReloadSearchWord();
  EXPECT_EQ(store.Snapshot().token, "tok");
  EXPECT_EQ(store.Snapshot().searchWord, before.searchWord);
  EXPECT_EQ(store.Snapshot().welcomeText, before.welcomeText);
  EXPECT_FALSE(store.SaveSettings("other", "w", "a"));
  EXPECT_TRUE(std::filesystem::is_directory(path_));
}

TEST_F(SettingsStoreTest, ReadersNeverSeeAMixtureWhileSaving) {
  SettingsStore store(path_);
  const Text oldWord = EncodeCharRefs(std::string(1500, 'a'));
  const Text newWord = EncodeCharRefs(std::string(1500, 'b'));
  store.WriteSettingValue(SearchWordKey(), oldWord);
  std::atomic<bool> done{false};
  std::atomic<int> mixed{0};
  std::thread reader([&] {
    while (!done) {
      const Text value = store.ReadSettingValue(SearchWordKey());
      if (value != oldWord && value != newWord) ++mixed;
    }
  });
  for (int i = 0; i < 200; ++i) store.WriteSettingValue(SearchWordKey(), i % 2 ? oldWord : newWord);
  done = true;
  reader.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace qf
