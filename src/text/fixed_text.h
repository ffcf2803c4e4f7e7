// A text of the program's own, made once from its source the first time it is asked for: the
// words of the replies and the settings keys in code page 936, the marks of a movie list.
// Declared as a constant and read as a getter:
//   const FixedText TestWord{FromUtf8, "测试"};   ...   if (word == TestWord()) ...
// Constant-initialised, so it may be read during any other start-up; any thread.
#pragma once

#include <mutex>
#include <string_view>

#include "text/text.h"

namespace qf {

class FixedText {
 public:
  using Make = Text (*)(std::string_view);

  constexpr FixedText(Make make, std::string_view source) : make_(make), source_(source) {}
  FixedText(const FixedText&) = delete;
  FixedText& operator=(const FixedText&) = delete;

  const Text& operator()() const {
    std::call_once(made_, [this] { text_ = make_(source_); });
    return text_;
  }

 private:
  const Make make_;
  const std::string_view source_;
  mutable std::once_flag made_;
  mutable Text text_;
};

// The source as it is, for texts that are already what they say.
inline Text AsItIs(std::string_view source) { return Text(source); }

}  // namespace qf
