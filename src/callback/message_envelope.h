// The fixed shapes of the WeChat exchange: the inbound message fields, the text and news reply
// documents, and the HTTP response head. Fields are cut between markers; no XML parser.
#pragma once

#include <ctime>
#include <string_view>

#include "text/text.h"

namespace qf {

inline constexpr std::string_view kResponseHeadPrefix =
    "HTTP/1.1 200 OK\r\nServer: WebServer1.0\r\nContent-Type: textml; charset=utf-8\r\nDate: ";

struct InboundMessage {
  Text fromUserName;
  Text toUserName;
  Text msgType;
  Text createTime;
  Text content;  // the follower's text (search word in its stored form), or the event name
  // The follower's text as it came, in code page 936 (the search word not rewritten): what a
  // keyword and WeChat's stand-ins for unreadable messages are compared with.
  Text plain;
  // A text message's text as it can be searched (callback/keyword_cleanup.h), search word in its
  // stored form. Made from the document as it came (UTF-8) when there is one.
  Text searchable;
  // A text that starts with "#" (the operator's commands do): its Content as typed, made from the
  // document as it came, the search word as typed and a character code page 936 lacks in its
  // four-byte form (text/code_page.h). Empty for every other message.
  Text typed;
  Text msgId;  // messages other than events
  Text event;
  Text eventKey;  // a menu button's key (CLICK) or address (VIEW)
  // A voice message whose recognition (what the follower said, as WeChat heard it) is its text:
  // `content`, `plain` and `searchable` hold what was said, and it is answered as a text.
  bool spoken = false;
  Text clientAddress;
};

// `body` is code page 936 text; `plainSearchWord` is the decoded search word. Markers match
// without regard to letter case. Occurrences of the search word in the content are rewritten in
// the stored, numeric-reference form so that the dispatch can compare them.
InboundMessage ParseInboundMessage(std::string_view body, std::string_view clientAddress,
                                   std::string_view plainSearchWord);
// `text` with every occurrence of the search word in its stored form.
Text StoredSearchWordForm(std::string_view text, std::string_view plainSearchWord);

// Whether `message` is answered as a text: a text message, or a voice message with what was
// said.
inline bool ReadsAsText(const InboundMessage& message) {
  return message.spoken || message.msgType == "text";
}

// The CDATA value of element `tag` ("Content", "Recognition") of a UTF-8 message document, as it
// is there; empty when it has none.
std::string_view CdataField(std::string_view utf8Document, std::string_view tag);
inline std::string_view ContentField(std::string_view utf8Document) {
  return CdataField(utf8Document, "Content");
}

// Values are inserted as they are, except that "]]>" inside a value is split across two CDATA
// sections so it cannot end the section early.
Text BuildTextReply(std::string_view toUser, std::string_view fromUser, std::string_view createTime,
                    std::string_view content);
Text BuildNewsReply(std::string_view toUser, std::string_view fromUser, std::string_view createTime,
                    std::string_view description, std::string_view pictureUrl);

// The response head: status, server, type, date and the blank line. Alone, it is the answer that
// carries no reply (callback/reply_sealing.h adds the body).
Text BuildEmptyResponse(std::time_t now);

// "Sun, 1-Dec-2024 06:55:05 GMT": the day unpadded, the clock fields two digits, in UTC.
Text FormatHttpDate(std::time_t time);
Text PadTwoDigits(int n);

}  // namespace qf
