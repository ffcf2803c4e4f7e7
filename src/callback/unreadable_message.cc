#include "callback/unreadable_message.h"

#include <algorithm>
#include <array>

#include "text/code_page.h"
#include "text/fixed_text.h"

namespace qf {
namespace {

// Without their spaces: WeChat's clients have sent each with and without them.
const FixedText kStandIns[] = {{FromUtf8, "【收到不支持的消息类型，暂无法显示】"},
                               {FromUtf8, "[收到不支持的消息类型,暂时无法显示]"},
                               {FromUtf8, "[UnsupportedMessage]"}};

constexpr std::array<std::string_view, 6> kUnreadableKinds = {"image",    "video", "shortvideo",
                                                              "location", "link",  "file"};

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool IsStandInText(std::string_view text) {
  // Every stand-in starts with a bracket: an ordinary text costs one comparison.
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  if (text.empty() || (text.front() != '[' && text.front() != kStandIns[0]().front())) {
    return false;
  }
  // Spaces are single bytes in code page 936 and no byte of a two-byte character.
  Text squeezed(text);
  std::erase_if(squeezed, IsSpace);
  return std::any_of(std::begin(kStandIns), std::end(kStandIns),
                     [&](const FixedText& standIn) { return squeezed == standIn(); });
}

bool IsUnreadable(const InboundMessage& message) {
  if (message.msgType == "text") return IsStandInText(message.plain);
  if (message.msgType == "voice") return !message.spoken;
  return std::find(kUnreadableKinds.begin(), kUnreadableKinds.end(), message.msgType) !=
         kUnreadableKinds.end();
}

}  // namespace qf
