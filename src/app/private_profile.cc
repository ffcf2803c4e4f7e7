#include "app/private_profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

namespace qf {
namespace {

struct Line {
  std::string text;    // without its line end
  std::string ending;  // "\r\n", "\n" or "" for a last line without one
};

std::vector<Line> SplitLines(const std::string& content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t lf = content.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back({content.substr(start), ""});
      break;
    }
    const bool crlf = lf > start && content[lf - 1] == '\r';
    lines.push_back({content.substr(start, lf - start - (crlf ? 1 : 0)), crlf ? "\r\n" : "\n"});
    start = lf + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// The section name of a "[name]" line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  return Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
}

// A value as the file holds it, without a pair of double quotes around it.
std::string_view Unquoted(std::string_view value) {
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// A value as it reads: unquoted and cut to the limit.
Text ValueOf(std::string_view value) { return Text(Unquoted(value).substr(0, kProfileValueLimit)); }

// Calls visit(section, key, value) for every "key=value" line of `content` in its order: blanks
// trimmed, the value unquoted and not cut; a line starting with ";" is a comment.
template <typename Visit>
void EachKeyLine(const std::string& content, Visit visit) {
  std::string_view section;
  const std::vector<Line> lines = SplitLines(content);
  for (const Line& line : lines) {
    if (const auto name = SectionName(line.text)) {
      section = *name;
      continue;
    }
    const size_t eq = line.text.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view key = Trim(std::string_view(line.text).substr(0, eq));
    if (key.empty() || key.front() == ';') continue;  // no key, or a comment
    visit(section, key, Unquoted(Trim(std::string_view(line.text).substr(eq + 1))));
  }
}

bool IsKeyLine(std::string_view line, std::string_view key, std::string_view* value) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || !SameName(Trim(line.substr(0, eq)), Trim(key))) return false;
  if (value != nullptr) *value = Trim(line.substr(eq + 1));
  return true;
}

// Whether a read stands for the file: read whole, or no file there at all.
bool StandsForTheFile(ProfileFile::Status status, int error) {
  return status == ProfileFile::Status::kRead || error == ENOENT;
}

// A failure that goes away by itself: worth keeping the last values and trying again.
bool IsPassing(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == EAGAIN || error == EINTR;
}

struct FileRead {
  ProfileFile::Status status;
  std::string content;
  int error = 0;  // why it could not be read
};

// The whole file in one go; a directory or anything else that is not a regular file is
// unreadable like a missing one. Never throws for an I/O error.
FileRead ReadFile(const std::string& path) {
  const auto failed = [](int error) {
    return FileRead{
        IsPassing(error) ? ProfileFile::Status::kFailedForNow : ProfileFile::Status::kUnreadable,
        std::string(), error};
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return failed(errno);
  FileRead read{ProfileFile::Status::kRead, std::string()};
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    read = failed(errno);
  } else if (!S_ISREG(status.st_mode)) {
    read = failed(EISDIR);
  } else {
    read.content.reserve(static_cast<size_t>(status.st_size));
    char buffer[16 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        read.content.append(buffer, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        read = failed(errno);
        break;
      }
    }
  }
  ::close(fd);
  return read;
}

// Writes `content` beside `path` and renames it over, so that a reader (or a crash) sees the old
// file or the new, never half of one. The new file keeps the old one's mode and, where this
// process may give it, its owner and group (a service that may write only its own folder still
// keeps the file as the operator made it); a file made afresh is for its owner alone (it holds
// the account's keys).
bool ReplaceFile(const std::string& path, const std::string& content) {
  struct stat old {};
  const bool existed = ::stat(path.c_str(), &old) == 0;
  const mode_t mode = existed ? (old.st_mode & 07777) : 0600;
  const std::string temporary = path + ".saving." + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool written = true;
  for (size_t at = 0; written && at < content.size();) {
    const ssize_t n = ::write(fd, content.data() + at, content.size() - at);
    if (n > 0) {
      at += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      written = false;
    }
  }
  // Not given away: an owner this process may not give (EPERM) leaves the file this process's.
  if (existed && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
    [[maybe_unused]] const int ignored = ::fchown(fd, old.st_uid, old.st_gid);
  }
  written = written && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

ProfileFile ProfileFile::Read(const std::string& path) {
  FileRead read = ReadFile(path);
  ProfileFile file;
  file.status_ = read.status;
  file.error_ = read.error;
  file.content_ = std::move(read.content);
  return file;
}

std::vector<std::string> ProfileFile::CutValues() const {
  std::vector<std::string> cut;
  EachKeyLine(content_,
              [&](std::string_view section, std::string_view key, std::string_view value) {
                if (value.size() > kProfileValueLimit)
                  cut.push_back(std::string(section) + "." + std::string(key));
              });
  return cut;
}

bool ProfileFile::Usable() const { return StandsForTheFile(status_, error_); }

ProfileFile ProfileFile::FromContent(std::string content) {
  ProfileFile file;
  file.status_ = Status::kRead;
  file.content_ = std::move(content);
  return file;
}

Text ReadProfileString(const std::string& path, std::string_view section, std::string_view key) {
  return ProfileFile::Read(path).Get(section, key);
}

std::optional<Text> ProfileFile::Find(std::string_view section, std::string_view key) const {
  bool inSection = false;
  for (const Line& line : SplitLines(content_)) {
    if (const auto name = SectionName(line.text)) {
      inSection = SameName(*name, Trim(section));
      continue;
    }
    std::string_view value;
    if (inSection && IsKeyLine(line.text, key, &value)) return ValueOf(value);
  }
  return std::nullopt;
}

std::vector<std::pair<Text, Text>> ProfileFile::Entries(std::string_view section) const {
  std::vector<std::pair<Text, Text>> entries;
  EachKeyLine(content_, [&](std::string_view in, std::string_view key, std::string_view value) {
    if (SameName(in, Trim(section))) {
      entries.emplace_back(Text(key), Text(value.substr(0, kProfileValueLimit)));
    }
  });
  return entries;
}

namespace {

// `content` with `entry` written in: its key's line replaced in place, or added at the end of its
// section, or the section added at the end.
std::string WithEntry(const std::string& content, const ProfileEntry& entry) {
  std::vector<Line> lines = SplitLines(content);
  const Line line{entry.key + "=" + entry.value, "\r\n"};
  std::optional<size_t> lastInSection;  // the section's header or its last non-blank line
  bool inSection = false;
  bool written = false;
  for (size_t i = 0; i < lines.size() && !written; ++i) {
    if (const auto name = SectionName(lines[i].text)) {
      if (inSection) break;  // the section ended without the key
      inSection = SameName(*name, Trim(entry.section));
      if (inSection) lastInSection = i;
      continue;
    }
    if (!inSection) continue;
    if (IsKeyLine(lines[i].text, entry.key, nullptr)) {
      lines[i].text = line.text;
      written = true;
    } else if (!Trim(lines[i].text).empty()) {
      lastInSection = i;
    }
  }
  if (!written) {
    if (!lines.empty() && lines.back().ending.empty()) lines.back().ending = "\r\n";
    if (lastInSection) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*lastInSection + 1), line);
    } else {
      lines.push_back({"[" + entry.section + "]", "\r\n"});
      lines.push_back(line);
    }
  }
  std::string edited;
  for (const Line& each : lines) edited += each.text + each.ending;
  return edited;
}

// The file a path names: a symlink's target, so that a save changes what the link points to
// instead of putting a copy in the link's place.
std::string WrittenPath(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// Holds the lock beside a settings file (PATH.lock) that every writer of it takes around its
// read, edit and replace, so that two writers meeting (two --set, a chat command and the
// window) lose nothing of each other's. Advisory: readers never take it.
class WriterLock {
 public:
  explicit WriterLock(const std::string& path) {
    // Read-only is enough to lock: a lock file made by another user still serves.
    fd_ = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        error_ = errno;
        break;
      }
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) ::close(fd_);  // and the lock with it
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Why a section or key cannot be written so that it reads back as itself: a "]" ends a section's
// name early; a key starting with "[" reads as a section, one starting with ";" as a comment,
// one holding "=" ends at it. "" when it can.
std::string UnwritableName(const ProfileEntry& entry) {
  const std::string_view key = Trim(entry.key);
  if (Trim(entry.section).empty() || entry.section.find(']') != std::string::npos) {
    return "no section can be named '" + entry.section + "'";
  }
  if (key.empty() || key.front() == '[' || key.front() == ';' ||
      key.find('=') != std::string_view::npos) {
    return "no key can be named '" + entry.key + "'";
  }
  return "";
}

std::string Why(const std::string& what, const std::string& path, int error) {
  return what + " " + path + ": " + std::strerror(error);
}

}  // namespace

std::string WriteProfileStrings(const std::string& path, const std::vector<ProfileEntry>& entries) {
  // Whatever a caller hands in, it is one line: nothing can add a line, a section or a key.
  for (const ProfileEntry& entry : entries) {
    for (const std::string_view part : {entry.section, entry.key, entry.value}) {
      if (part.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return "a line break in " + entry.section + " " + entry.key;
      }
    }
    if (const std::string why = UnwritableName(entry); !why.empty()) return why;
  }
  const std::string file = WrittenPath(path);
  const WriterLock lock(file);
  if (lock.error() != 0) return Why("cannot lock", file + ".lock", lock.error());
  const FileRead read = ReadFile(file);
  // Only a file read whole is written over, or one that is not there: anything else would lose
  // every line this process could not see.
  if (!StandsForTheFile(read.status, read.error)) return Why("cannot read", file, read.error);
  if (read.status == ProfileFile::Status::kRead && ::access(file.c_str(), W_OK) != 0) {
    return Why("cannot write", file, errno);
  }
  std::string content = read.content;
  for (const ProfileEntry& entry : entries) content = WithEntry(content, entry);
  if (!ReplaceFile(file, content)) return Why("cannot replace", file, errno);
  return "";
}

bool WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
  return WriteProfileStrings(path,
                             {{std::string(section), std::string(key), std::string(value)}}) == "";
}

}  // namespace qf
