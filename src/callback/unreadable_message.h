// Messages the endpoint cannot read: pictures, video, locations, links, files, a voice message
// without what was said, and the texts WeChat sends in place of a sticker or of any message it
// cannot show. A follower who sends one gets a short hint that the account reads text (at most
// once in a while, delivery/follower_hints.h); none of them is searched. Pure; any thread.
#pragma once

#include <string_view>

#include "callback/message_envelope.h"

namespace qf {

// Whether `text` (code page 936, as it came) is one of WeChat's stand-ins for a message it cannot
// show: "【收到不支持的消息类型，暂无法显示】", "[收到不支持的消息类型,暂时无法显示]" or
// "[Unsupported Message]", spaces anywhere in it not counted.
bool IsStandInText(std::string_view text);

// Whether `message` is one the endpoint cannot read, as above.
bool IsUnreadable(const InboundMessage& message);

}  // namespace qf
