// Replies WeChat will show: a text's Content at most 2,047 bytes of UTF-8, cut at its edge, and a
// movie list cut after its last whole entry.
#include "callback/reply_size.h"

#include <gtest/gtest.h>

#include "callback/request_path.h"
#include "support/gbk.h"
#include "support/raw_client.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;

std::string Repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReplySizeTest, ATextIsCutAtTheLastWholeCharacterThatFits) {
  EXPECT_EQ(CutToUtf8Bytes(std::string(2047, 'a')).size(), 2047u);  // at the edge: kept whole
  EXPECT_EQ(CutToUtf8Bytes(std::string(2048, 'a')).size(), 2047u);  // one over: cut
  // Three bytes of UTF-8 a character: 682 fit (2,046 bytes), never half of the 683rd.
  const Text cut = CutToUtf8Bytes(Gbk(Repeat("变", 683)));
  EXPECT_EQ(cut, Gbk(Repeat("变", 682)));
  EXPECT_EQ(ToUtf8(Gbk("a") + cut).size(), 2047u);
  EXPECT_EQ(CutToUtf8Bytes(Gbk("a" + Repeat("变", 682))), Gbk("a" + Repeat("变", 682)));
}

TEST(ReplySizeTest, AListKeepsTheWholeEntriesThatFit) {
  // Entries of 100 bytes each: a title line and a link line.
  const auto entry = [](int i) {
    const std::string title = "movie " + std::to_string(100 + i) + std::string(68, '.') + "\r\n";
    return title + "http://s/" + std::to_string(1000 + i) + std::string(6, '/') + "\r\n";
  };
  ASSERT_EQ(entry(0).size(), 100u);
  std::string list;
  for (int i = 0; i < 30; ++i) list += entry(i);
  const std::string heading(47, 'h');
  // 47 + 20 entries = 2,047 bytes: all twenty fit; a heading one longer leaves nineteen.
  const std::string twenty = list.substr(0, 2000);
  EXPECT_EQ(FitListReply(heading, twenty), heading + twenty);
  EXPECT_EQ(FitListReply(heading + "h", twenty), heading + "h" + list.substr(0, 1900));
  EXPECT_EQ(FitListReply(heading, list), heading + twenty);
  // Entries joined by line ends, with none after the last, stay that way.
  const std::string joined = twenty + entry(20).substr(0, 98);
  EXPECT_EQ(FitListReply(heading + "h", joined), heading + "h" + list.substr(0, 1998));
  // A heading that alone is too long is cut as any text is.
  EXPECT_EQ(FitListReply(std::string(3000, 'h'), list), std::string(2047, 'h'));
}

class LongLists : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text&, CallBudget&) override {
    Text list;
    for (int i = 0; i < 40; ++i) {
      list += Gbk("◎片名：变形金刚") + std::to_string(i) + "\r\n" + Gbk("◎链接：") +
              "http://s.example/" + std::to_string(i) + "\r\n";
    }
    return list;
  }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { return Text(); }
};

TEST(ReplySizeTest, NoSearchReplyIsLongerThanWeChatShows) {
  EndpointSettings settings{.admission = {.token = "t"},
                            .dispatch = {.searchWord = "&#25628", .keywordChars = 40}};
  settings.admission.checkSignature = false;
  LongLists services;
  const HandledRequest handled = HandleRequest(testing::Post("text", Gbk("搜变形金刚")),
                                               "1.2.3.4:5", settings, services, nullptr, 0);
  const std::string body = testing::BodyOf(handled.response);
  const size_t start = body.find("<Content><![CDATA[") + 18;
  const std::string content = body.substr(start, body.find("]]></Content>") - start);
  EXPECT_LE(content.size(), 2047u);
  EXPECT_GT(content.size(), 1900u);
  EXPECT_TRUE(content.ends_with("\r\n")) << content.substr(content.size() - 40);
  EXPECT_NE(content.find(ToUtf8(Gbk("◎片名：变形金刚0\r\n"))), std::string::npos);
}

}  // namespace
}  // namespace qf
