// Memory a burst of work leaves behind goes back to the system. The allocator keeps what was
// freed in its arenas for reuse; after 100,000 searches that can be a hundred MB nobody uses.
#pragma once

#include <cstddef>

namespace qf {

// Gives the system back the free memory the allocator holds when it is more than `keep` bytes;
// true when it did. Any thread; takes a few milliseconds when there is much to give back.
bool ReleaseFreeMemory(size_t keep);

}  // namespace qf
