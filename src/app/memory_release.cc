#include "app/memory_release.h"

#include <malloc.h>

namespace qf {

bool ReleaseFreeMemory(size_t keep) {
  // Free chunks in every arena, including those too small to reach the top of the heap.
  const struct mallinfo2 info = mallinfo2();
  if (info.fordblks <= keep) return false;
  return malloc_trim(0) == 1;
}

}  // namespace qf
