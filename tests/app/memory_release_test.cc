// After a burst of small allocations freed on a worker thread, the memory goes back to the system
// (resident memory falls), and a quiet process is left alone.
#include "app/memory_release.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace qf {
namespace {

[[maybe_unused]] long ResidentKb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(MemoryReleaseTest, ABurstFreedOnAWorkerGoesBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator stands in for the one this is about";
#else
  ReleaseFreeMemory(0);
  const long before = ResidentKb();
  // 64 MB in small pieces on a worker, each written so that it is resident; one in 64 outlives
  // the burst, as a few answers still kept do, so the freed memory is scattered between them
  // and no heap can shrink from its top.
  std::vector<std::unique_ptr<char[]> > survivors;
  std::thread([&survivors] {
    std::vector<std::unique_ptr<char[]> > pieces(128 * 1024);
    for (auto& piece : pieces) {
      piece = std::make_unique<char[]>(512);
      piece[0] = piece[511] = 1;
    }
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i % 64 == 0) survivors.push_back(std::move(pieces[i]));
    }
  }).join();
  const long held = ResidentKb();
  ASSERT_GT(held - before, 32 * 1024) << "the burst did not stay resident";
  EXPECT_TRUE(ReleaseFreeMemory(8 * 1024 * 1024));
  EXPECT_LT(ResidentKb() - before, (held - before) / 2);
  survivors.clear();
  ReleaseFreeMemory(0);
  EXPECT_FALSE(ReleaseFreeMemory(1024 * 1024 * 1024));  // nothing much held: left alone
#endif
}

}  // namespace
}  // namespace qf
