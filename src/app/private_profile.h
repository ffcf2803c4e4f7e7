// Private-profile (INI) files: "[section]" lines and "key=value" lines, in code page 936.
//
// Section and key names match without regard to ASCII letter case; surrounding blanks (and a
// pair of double quotes around a value) are not part of a name or value. Writing replaces the
// key's line in place, or adds the key at the end of its section, or the section at the end of
// the file, and keeps every other line byte for byte. The file is replaced atomically: written
// beside, then renamed over, so a reader sees the old or the new file, never a mixture.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/text.h"

namespace qf {

// Values longer than this come back cut to it (the reader's buffer less its terminator).
inline constexpr size_t kProfileValueLimit = 10239;

// The file as one read found it, for any number of look-ups.
class ProfileFile {
 public:
  enum class Status {
    kRead,
    // Missing, a directory, not permitted...: every value reads as "".
    kUnreadable,
    // Out of descriptors or memory: every value reads as "", and a caller that holds values
    // from an earlier read should keep them and try again later.
    kFailedForNow,
  };

  static ProfileFile Read(const std::string& path);
  // A file's content as if it had been read.
  static ProfileFile FromContent(std::string content);

  Status status() const { return status_; }
  // "" for a missing section or key.
  Text Get(std::string_view section, std::string_view key) const {
    return Find(section, key).value_or(Text());
  }
  // nullopt for a missing section or key.
  std::optional<Text> Find(std::string_view section, std::string_view key) const;
  // Every key of `section` with its value, in the file's order (a key written twice, twice); a
  // line starting with ";" is a comment.
  std::vector<std::pair<Text, Text>> Entries(std::string_view section) const;

 private:
  Status status_ = Status::kUnreadable;
  std::string content_;
};

// "" for a missing or unreadable file, section or key.
Text ReadProfileString(const std::string& path, std::string_view section, std::string_view key);

// False when the file cannot be written, or when the section, key or value holds a CR, LF or
// zero (a text that may hold them goes through app/profile_text.h first).
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace qf
