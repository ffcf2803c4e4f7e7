// The operator's settings file and the process-wide values loaded from it.
//
// Section "setting" holds "Token", "关注回复" (the welcome text, kept as app/profile_text.h says)
// and "搜索词" (the search word, stored as numeric references). The values are replaced whole under
// one lock (SettingsLock); readers copy them out through Snapshot. Every file access is a complete
// read or an atomic replace, so a worker reading while Save writes sees the old or the new value.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/file_stamp.h"
#include "app/private_profile.h"
#include "text/fixed_text.h"
#include "text/text.h"

namespace qf {

struct Settings {
  Text token;
  Text welcomeText;
  Text searchWord;  // as stored
};

class SettingsStore {
 public:
  explicit SettingsStore(std::string path);

  const std::string& path() const { return path_; }

  Text ReadSettingValue(std::string_view key) const;
  bool WriteSettingValue(std::string_view key, std::string_view value);

  // Reads the three keys into the values; an unreadable file gives empty values. When the read
  // fails for a passing reason (out of descriptors or memory) the values stay as they were and
  // the result is false.
  bool LoadSettings() { return LoadSettings(ProfileFile::Read(path_)); }
  bool LoadSettings(const ProfileFile& file);
  // Reads the search word alone, to see the operator's hand edits without a reload; the file is
  // read again only when it may have changed. A read that fails for a passing reason keeps the
  // word and is tried again on the next call.
  void ReloadSearchWord();

  // What the window's three boxes show: the stored values, the search word decoded. Also loads
  // the values, as creating the window does.
  Settings ShowStoredSettings();
  // Stores the three box texts (the search word encoded) and loads them. False when the file
  // could not be written.
  bool SaveSettings(std::string_view token, std::string_view welcomeText,
                    std::string_view plainSearchWord);

  Settings Snapshot() const;
  // Changes whenever the values may have changed; any thread, without a lock.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  const std::string path_;
  mutable std::mutex lock_;  // SettingsLock
  Settings settings_;        // guarded by lock_
  // Guarded by lock_: the file as it was when the search word was last read.
  std::optional<FileStamp> searchWordStamp_;
  std::atomic<std::uint64_t> version_{0};  // raised after each change of settings_
};

// The key names in code page 936.
extern const FixedText TokenKey;
extern const FixedText WelcomeTextKey;
extern const FixedText SearchWordKey;

}  // namespace qf
