/*
 * Turns terminal KEY=VALUE pairs into entries of the settings file and writes them. SettingWriteOf
 * picks the section and converts key and value to the form the file holds. WriteSettings parses
 * every pair first and only then hands them all to WriteProfileStrings in one call, so a bad pair
 * stops everything before the file is touched.
 */
#include "app/setting_writes.h"

#include "app/private_profile.h"
#include "app/profile_text.h"
#include "app/service_keys.h"
#include "callback/operator_command.h"
#include "text/char_refs.h"
#include "text/code_page.h"

namespace qf {

std::optional<SettingWrite> SettingWriteOf(std::string_view keyValue, std::string& error) {
  // The text is split at the first '=': "a=b=c" gives key "a" and value "b=c". An '=' in first
  // place leaves no key and is refused.
  const size_t equals = keyValue.find('=');
  if (equals == std::string_view::npos || equals == 0) {
    error = "--set takes KEY=VALUE, not '" + std::string(keyValue) + "'";
    return std::nullopt;
  }
  const std::string_view key = keyValue.substr(0, equals);
  const std::string_view value = keyValue.substr(equals + 1);
  // What the file keeps: what the follower gets, with what code page 936 lacks as well.
  const auto text = [&] { return EncodeProfileText(FromUtf8KeepingAll(value)); };
  // The token is stored byte for byte, with no code page conversion.
  if (key == "Token") return SettingWrite{"setting", "Token", std::string(value)};
  if (key == "关注回复") return SettingWrite{"setting", FromUtf8(key), text()};
  if (key == "搜索词") {
    const Text word = FromUtf8(value);
    // A search word that a command starts with is refused. The check runs on the converted word,
    // before it becomes numeric references.
    if (StartsACommand(word)) {
      error = "--set 搜索词: '" + std::string(value) + "' would hide the operator's commands";
      return std::nullopt;
    }
    return SettingWrite{"setting", FromUtf8(key), EncodeCharRefs(word)};
  }
  // A dotted key is taken as SECTION.KEY before the table is searched: "keywords.帮助" goes to
  // section "keywords" with key "帮助".
  if (const size_t dot = key.find('.'); dot != std::string_view::npos) {
    const std::string_view section = key.substr(0, dot);
    const std::string_view name = key.substr(dot + 1);
    if (section.empty() || name.empty()) {
      error = "--set takes KEY=VALUE or SECTION.KEY=VALUE, not '" + std::string(key) + "'";
      return std::nullopt;
    }
    const bool replies = section == "keywords" || section == "menu";
    return SettingWrite{std::string(section), FromUtf8(name), replies ? text() : FromUtf8(value)};
  }
  for (const ServiceKey& known : kServiceKeys) {
    if (known.key != key) continue;
    // The section comes from the table, and the key is kept as typed.
    return SettingWrite{std::string(known.section), std::string(key),
                        known.isText ? text() : FromUtf8(value)};
  }
  error = "--set: no key '" + std::string(key) +
          "' (Token, 关注回复, 搜索词, a key of the settings' sections, or SECTION.KEY)";
  return std::nullopt;
}

std::string WriteSettings(const std::string& path, const std::vector<std::string>& sets) {
  std::vector<ProfileEntry> entries;
  for (const std::string& set : sets) {
    std::string error;
    const std::optional<SettingWrite> write = SettingWriteOf(set, error);
    if (!write) return error;
    entries.push_back({write->section, write->key, write->value});
  }
  // Every key in one replace: all of them written, or none.
  if (const std::string why = WriteProfileStrings(path, entries); !why.empty()) {
    // The file layer's reason is converted with ToUtf8 for the terminal.
    return ToUtf8(why) + "; nothing was written";
  }
  return "";
}

}  // namespace qf
