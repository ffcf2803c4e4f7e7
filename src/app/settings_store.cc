/*
 * Keeps the three values of the settings file's "setting" section in memory and writes them back.
 * Each load builds a Settings outside the lock, swaps it in whole under lock_, and then raises
 * version_. A reader that sees the new Version and then takes a Snapshot therefore gets the new
 * values. ReloadSearchWord rereads only the search word, guided by a file stamp.
 */
#include "app/settings_store.h"

#include "app/private_profile.h"
#include "app/profile_text.h"
#include "text/char_refs.h"
#include "text/code_page.h"

namespace qf {
namespace {

constexpr std::string_view kSettingsSection = "setting";

}  // namespace

const FixedText TokenKey{AsItIs, "Token"};
const FixedText WelcomeTextKey{FromUtf8, "关注回复"};
const FixedText SearchWordKey{FromUtf8, "搜索词"};

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)) {}

Text SettingsStore::ReadSettingValue(std::string_view key) const {
  return ReadProfileString(path_, kSettingsSection, key);
}

bool SettingsStore::WriteSettingValue(std::string_view key, std::string_view value) {
  return WriteProfileString(path_, kSettingsSection, key, value);
}

bool SettingsStore::LoadSettings(const ProfileFile& file) {
  if (!file.Usable()) return false;
  // The Settings is built before the lock is taken, so decoding runs without holding it.
  Settings settings{file.Get(kSettingsSection, TokenKey()),
                    DecodeProfileText(file.Get(kSettingsSection, WelcomeTextKey())),
                    file.Get(kSettingsSection, SearchWordKey())};
  std::lock_guard lock(lock_);
  settings_ = std::move(settings);
  version_.fetch_add(1, std::memory_order_release);
  return true;
}

void SettingsStore::ReloadSearchWord() {
  // Stamped before reading: a change in between leaves an old stamp and is read next time.
  std::optional<FileStamp> stamp = FileStamp::Of(path_);
  {
    std::lock_guard lock(lock_);
    // A missing stamp, or one that is not yet settled, never skips the read.
    if (stamp && stamp->IsSettled() && stamp == searchWordStamp_) return;
  }
  const ProfileFile file = ProfileFile::Read(path_);
  // Remembering a passing failure under the file's stamp would lose the word until the file
  // changes again.
  if (!file.Usable()) return;
  Text word = file.Get(kSettingsSection, SearchWordKey());
  std::lock_guard lock(lock_);
  searchWordStamp_ = std::move(stamp);
  // The stamp is kept even when the word is unchanged; only a real change raises the version.
  if (word == settings_.searchWord) return;
  settings_.searchWord = std::move(word);
  version_.fetch_add(1, std::memory_order_release);
}

Settings SettingsStore::ShowStoredSettings() {
  const ProfileFile file = ProfileFile::Read(path_);
  Settings shown{file.Get(kSettingsSection, TokenKey()),
                 DecodeProfileText(file.Get(kSettingsSection, WelcomeTextKey())),
                 DecodeCharRefs(file.Get(kSettingsSection, SearchWordKey()))};
  // The same read feeds the loaded values, so the window and the values cannot come from two
  // different states of the file.
  LoadSettings(file);
  return shown;
}

bool SettingsStore::SaveSettings(std::string_view token, std::string_view welcomeText,
                                 std::string_view plainSearchWord) {
  const std::string section(kSettingsSection);
  const bool ok =
      WriteProfileStrings(path_, {{section, SearchWordKey(), EncodeCharRefs(plainSearchWord)},
                                  {section, TokenKey(), std::string(token)},
                                  {section, WelcomeTextKey(), EncodeProfileText(welcomeText)}})
          .empty();
  // This reloads even when the write failed, so the values follow whatever the file holds.
  LoadSettings();
  return ok;
}

Settings SettingsStore::Snapshot() const {
  std::lock_guard lock(lock_);
  return settings_;
}

}  // namespace qf
