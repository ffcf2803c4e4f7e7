// The settings file parser: any content reads without fault, and a key written into it reads
// back as written while the file's other sections keep their values.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/private_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const qf::ProfileFile file = qf::ProfileFile::FromContent(content);
  const qf::Text otherBefore = file.Get("services", "video_search");
  file.Get("setting", "Token");
  file.Get("setting", "\xCB\xD1\xCB\xF7\xB4\xCA");  // 搜索词

  static const std::string path =
      (std::filesystem::temp_directory_path() / ("qf-fuzz-" + std::to_string(getpid()) + ".ini"))
          .string();
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  if (!qf::WriteProfileString(path, "setting", "Token", "written")) return 0;
  if (qf::ReadProfileString(path, "setting", "Token") != "written") std::abort();
  if (qf::ReadProfileString(path, "services", "video_search") != otherBefore) std::abort();
  return 0;
}
