/*
 * Reads WeChat's inbound message document by cutting each field between fixed markers, and writes
 * text replies, news replies and the HTTP response head as strings. ParseInboundMessage fills an
 * InboundMessage from a code page 936 body and rewrites the search word into its stored form with
 * StoredSearchWordForm. The reply builders share ReplyHead for the addressing fields and Cdata for
 * escaping values. FormatHttpDate gives the Date header that BuildEmptyResponse ends the head
 * with.
 */
#include "callback/message_envelope.h"

#include <string>

#include "callback/keyword_cleanup.h"
#include "text/char_refs.h"
#include "text/code_page.h"
#include "text/text_search.h"
#include "text/text_slicing.h"

namespace qf {
namespace {

Text Field(std::string_view body, std::string_view open, std::string_view close) {
  return TextBetween(body, open, close, 0, true);
}

// Ends the current CDATA section between "]]" and ">" and opens a new one, so "a]]>b" becomes
// "a]]]]><![CDATA[>b": the first section holds "a]]" and the second ">b".
Text Cdata(std::string_view value) { return ReplaceText(value, "]]>", "]]]]><![CDATA[>"); }

// Callers write toUser and fromUser in the order that WeChat expects for a reply, so a reply goes
// back to the sender of the message.
Text ReplyHead(std::string_view toUser, std::string_view fromUser, std::string_view createTime) {
  Text xml = "<xml><ToUserName><![CDATA[";
  xml += Cdata(toUser);
  xml += "]]></ToUserName><FromUserName><![CDATA[";
  xml += Cdata(fromUser);
  xml += "]]></FromUserName><CreateTime>";
  xml += createTime;
  xml += "</CreateTime>";
  return xml;
}

}  // namespace

InboundMessage ParseInboundMessage(std::string_view body, std::string_view clientAddress,
                                   std::string_view plainSearchWord) {
  InboundMessage m;
  m.clientAddress = Text(clientAddress);
  // A body that is not an XML document gives a message with only the client address set, and every
  // other field empty.
  if (body.substr(0, 5) != "<xml>") return m;
  m.fromUserName = Field(body, "<FromUserName><![CDATA[", "]]></FromUserName>");
  m.toUserName = Field(body, "<ToUserName><![CDATA[", "]]></ToUserName>");
  m.msgType = Field(body, "<MsgType><![CDATA[", "]]></MsgType>");
  m.createTime = Field(body, "<CreateTime>", "</CreateTime>");
  m.content = Field(body, "<Content><![CDATA[", "]]></Content>");
  // `plain` is taken before the search word is rewritten, so it keeps the word as typed.
  m.plain = m.content;
  m.msgId = Field(body, "<MsgId>", "</MsgId>");
  m.event = Field(body, "<Event><![CDATA[", "]]></Event>");
  m.eventKey = Field(body, "<EventKey><![CDATA[", "]]></EventKey>");
  if (m.msgType == "text") {
    // Built from the content before it is rewritten. The decoded text goes through SearchableText,
    // and only then is the word put into its stored form.
    m.searchable = StoredSearchWordForm(SearchableText(DecodeCodePage(m.content, CodePage::kGbk)),
                                        plainSearchWord);
  }
  m.content = StoredSearchWordForm(m.content, plainSearchWord);
  // An event has no Content, so its event name takes that place. It is filled in after the
  // rewrite, so the event name never has the search word rewritten.
  if (m.content.empty()) m.content = m.event;
  return m;
}

std::string_view CdataField(std::string_view utf8Document, std::string_view tag) {
  // The document is UTF-8: the markers are found byte for byte, never inside a character. Found
  // in pieces, so that nothing is allocated for them.
  constexpr std::string_view kOpen = "><![CDATA[", kClose = "]]></";
  const auto tagAt = [&](size_t at) {
    return utf8Document.substr(at, tag.size()) == tag &&
           utf8Document.substr(at + tag.size(), 1) == ">";
  };
  size_t from = std::string_view::npos;
  // Each '<' is tried in turn until the tag and "><![CDATA[" follow it directly. "<ContentType>"
  // does not match the tag "Content", because "><![CDATA[" must come right after the tag.
  for (size_t at = utf8Document.find('<'); at != std::string_view::npos;
       at = utf8Document.find('<', at + 1)) {
    if (utf8Document.substr(at + 1, tag.size()) == tag &&
        utf8Document.substr(at + 1 + tag.size(), kOpen.size()) == kOpen) {
      from = at + 1 + tag.size() + kOpen.size();
      break;
    }
  }
  if (from == std::string_view::npos) return {};
  // A "]]></" counts only when the exact tag and ">" follow it. Any other close is skipped, and
  // the search goes on one byte later.
  for (size_t end = utf8Document.find(kClose, from); end != std::string_view::npos;
       end = utf8Document.find(kClose, end + 1)) {
    if (tagAt(end + kClose.size())) return utf8Document.substr(from, end - from);
  }
  return {};
}

Text StoredSearchWordForm(std::string_view text, std::string_view plainSearchWord) {
  // An empty search word, or one absent from the text, gives the text unchanged.
  if (plainSearchWord.empty() || FindText(text, plainSearchWord) == kNotFound) return Text(text);
  return ReplaceText(text, plainSearchWord, EncodeCharRefs(plainSearchWord));
}

Text BuildTextReply(std::string_view toUser, std::string_view fromUser, std::string_view createTime,
                    std::string_view content) {
  Text xml = ReplyHead(toUser, fromUser, createTime);
  xml += "<MsgType><![CDATA[text]]></MsgType><Content><![CDATA[";
  xml += Cdata(content);
  xml += "]]></Content><FuncFlag>0</FuncFlag></xml>";
  return xml;
}

Text BuildNewsReply(std::string_view toUser, std::string_view fromUser, std::string_view createTime,
                    std::string_view description, std::string_view pictureUrl) {
  static const Text kTitle = FromUtf8("帐号信息");
  Text xml = ReplyHead(toUser, fromUser, createTime);
  xml += "<MsgType><![CDATA[news]]></MsgType><ArticleCount>1</ArticleCount><Articles><item>";
  xml += "<Title><![CDATA[" + kTitle + "]]></Title> <Description><![CDATA[";
  xml += Cdata(description);
  xml += "]]></Description><PicUrl><![CDATA[";
  xml += Cdata(pictureUrl);
  xml += "]]></PicUrl></item></Articles></xml>";
  return xml;
}

Text BuildEmptyResponse(std::time_t now) {
  // kResponseHeadPrefix ends with "Date: ", so the date completes the header, and "\r\n\r\n"
  // closes the head.
  return Text(kResponseHeadPrefix) + FormatHttpDate(now) + "\r\n\r\n";
}

// 5 gives "05" and 12 gives "12".
Text PadTwoDigits(int n) { return n > 9 ? std::to_string(n) : "0" + std::to_string(n); }

Text FormatHttpDate(std::time_t time) {
  static constexpr const char* kWeekdays[] = {"Sun, ", "Mon, ", "Tue, ", "Wed, ",
                                              "Thu, ", "Fri, ", "Sat, "};
  static constexpr const char* kMonths[] = {"Jan-", "Feb-", "Mar-", "Apr-", "May-", "Jun-",
                                            "Jul-", "Aug-", "Sep-", "Oct-", "Nov-", "Dec-"};
  std::tm utc{};
  gmtime_r(&time, &utc);
  // tm_wday counts from Sunday as 0 and tm_mon counts from January as 0. Both index the tables
  // directly.
  Text date = kWeekdays[utc.tm_wday];
  date += std::to_string(utc.tm_mday) + "-";
  date += kMonths[utc.tm_mon];
  // tm_year counts from 1900, so 124 gives "2024".
  date += std::to_string(utc.tm_year + 1900);
  date += " " + PadTwoDigits(utc.tm_hour) + ":" + PadTwoDigits(utc.tm_min) + ":" +
          PadTwoDigits(utc.tm_sec) + " GMT";
  return date;
}

}  // namespace qf
