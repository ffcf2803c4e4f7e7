// A name for something a follower did or is (a message, the follower) that never shows the
// follower's id: the lower-case hex SHA-1 of its key. Names kept in memory, in Redis or in a
// log are made here. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace qf {

std::string PrivateNameOf(std::string_view key);

}  // namespace qf
