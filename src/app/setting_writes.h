// `quillfern --set KEY=VALUE`: the headless operator's way to change the settings file from a
// terminal (UTF-8), written as the window's Save writes (code page 936, atomically, every other
// line kept). KEY is
//   Token, 关注回复 or 搜索词       section "setting" (the welcome text kept as typed, line breaks
//                                   and emoji included; the search word as numeric references)
//   a key of the table              its own section (app/service_keys.h: app_secret, other_reply,
//                                   port...), a reply text kept as typed
//   SECTION.KEY                     that section, KEY as given (keywords.帮助, menu.V1001_TODAY);
//                                   in keywords and menu the text is kept as typed
// Nothing is printed of a value (a key may be secret). Any thread; touches only the file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct SettingWrite {
  std::string section;
  std::string key;    // code page 936
  std::string value;  // as the file holds it
};

// What `keyValue` ("KEY=VALUE", UTF-8) writes; nullopt with `error` for an unknown key or a value
// that cannot be written (a search word a command starts with).
std::optional<SettingWrite> SettingWriteOf(std::string_view keyValue, std::string& error);

// Writes every one of `sets` into the file at `path` in one replace (a key set twice: the last
// wins); "" when they were written, else why none was (a set that is no KEY=VALUE, a file that
// cannot be read or written).
std::string WriteSettings(const std::string& path, const std::vector<std::string>& sets);

}  // namespace qf
