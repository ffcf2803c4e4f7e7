// A Lua script that Redis runs by its digest (EVALSHA), so that its text crosses the network once
// per connection's Redis rather than with every call. Redis forgets scripts when it restarts or
// is told SCRIPT FLUSH; the link that runs one then sends it whole (EVAL, which loads it) and
// goes on by digest.
//
// Made once, as a constant: links keep a pointer to the scripts they run, so a script must
// outlive every link that runs it. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qf {

class RedisScript {
 public:
  explicit RedisScript(std::string text);

  const std::string& text() const { return text_; }
  const std::string& digest() const { return digest_; }  // SHA-1, lower-case hex, as Redis's

  // EVALSHA with the keys and arguments.
  std::vector<std::string> Command(const std::vector<std::string>& keys,
                                   const std::vector<std::string>& args) const;

 private:
  std::string text_;
  std::string digest_;
};

// Whether an error reply says Redis does not know the script by that digest.
bool IsUnknownScript(std::string_view error);

}  // namespace qf
