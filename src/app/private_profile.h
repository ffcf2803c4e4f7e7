// Private-profile (INI) files: "[section]" lines and "key=value" lines, in code page 936.
//
// Section and key names match without regard to ASCII letter case; surrounding blanks (and a
// pair of double quotes around a value) are not part of a name or value. Writing replaces the
// key's line in place, or adds the key at the end of its section, or the section at the end of
// the file, and keeps every other line byte for byte. The file is replaced atomically: written
// beside, then renamed over, so a reader sees the old or the new file, never a mixture; writers
// take turns (WriteProfileStrings).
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
  // Why it could not be read (an errno); 0 when it was.
  int error() const { return error_; }
  // Whether what was read stands for the file: read whole, or not there at all (every value
  // ""). A file that is there but could not be read (not permitted, a directory, out of
  // descriptors) stands for nothing: whoever holds values read earlier keeps them.
  bool Usable() const;
  // "" for a missing section or key.
  Text Get(std::string_view section, std::string_view key) const {
    return Find(section, key).value_or(Text());
  }
  // nullopt for a missing section or key.
  std::optional<Text> Find(std::string_view section, std::string_view key) const;
  // Every key of `section` with its value, in the file's order (a key written twice, twice); a
  // line starting with ";" is a comment.
  std::vector<std::pair<Text, Text>> Entries(std::string_view section) const;
  // "SECTION.KEY" of every value longer than kProfileValueLimit, in the file's order: each reads
  // back cut, as stored files rely on, and whoever loads the file says so.
  std::vector<std::string> CutValues() const;

 private:
  Status status_ = Status::kUnreadable;
  int error_ = 0;
  std::string content_;
};

// "" for a missing or unreadable file, section or key.
Text ReadProfileString(const std::string& path, std::string_view section, std::string_view key);

struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;
};

// Writes every entry in one replace of the file, each as WriteProfileString says. Every writer
// holds the lock beside the file (PATH.lock, flock) from its read to its rename, so that two
// writers meeting, in one process or two, lose nothing of each other's. Only a file read whole
// is written over, or one that does not exist: a file that exists but cannot be read (or that
// the caller may not write) is left as it is. A symlink is written through to its target. "" when
// written, else why not (nothing is written then); an entry holding a CR, LF or zero is refused
// (a text that may hold them goes through app/profile_text.h first).
std::string WriteProfileStrings(const std::string& path, const std::vector<ProfileEntry>& entries);

// One entry, as WriteProfileStrings writes it; false when it was not written.
bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

}  // namespace qf
