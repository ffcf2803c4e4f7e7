// Titles as followers type them on phones, through the whole request path: what is searched (and
// echoed) for each, and that nothing the site cannot read reaches it.
#include "callback/keyword_cleanup.h"

#include <gtest/gtest.h>

#include "callback/request_path.h"
#include "support/gbk.h"
#include "support/raw_client.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;

// Notes the titles it is asked for.
class NotedSearches : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text& title, CallBudget&) override {
    titles.push_back(title);
    return "link";
  }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { return Text(); }
  std::vector<Text> titles;
};

// The message as WeChat posts it, `content` UTF-8 as it came from the phone.
std::string PostUtf8(const std::string& content) {
  const std::string xml =
      "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
      "</FromUserName><CreateTime>123</CreateTime><MsgType><![CDATA[text]]></MsgType>"
      "<Content><![CDATA[" +
      content + "]]></Content><MsgId>1</MsgId></xml>";
  return "POST /wx HTTP/1.1\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// The title searched for `content` with search word 搜, or "(none)" when nothing was searched.
std::string Searched(const std::string& content, size_t keywordChars = 40) {
  EndpointSettings settings{.admission = {.token = "t"}, .dispatch = {.searchWord = "&#25628"}};
  settings.admission.checkSignature = false;
  settings.dispatch.keywordChars = keywordChars;
  NotedSearches searches;
  HandleRequest(PostUtf8(content), "1.2.3.4:5", settings, searches, nullptr, 0);
  return searches.titles.empty() ? "(none)" : ToUtf8(searches.titles.front());
}

TEST(KeywordCleanupTest, WhatFollowersTypeIsSearchedAsTheTitle) {
  const struct {
    const char* name;
    std::string typed;
    std::string searched;
  } cases[] = {
      {"emoji after", "搜变形金刚😀", "变形金刚"},
      {"an old client's emoji", "搜变形金刚\uE415", "变形金刚"},
      {"a face's name before", "搜[微笑]变形金刚", "变形金刚"},
      {"a face's English name", "搜变形金刚[Smile]", "变形金刚"},
      {"a face code after", "搜变形金刚/::)", "变形金刚"},
      {"the longest code wins", "搜/:handclap变形金刚", "变形金刚"},
      {"spaces and U+3000 around", "搜 变形金刚\u3000 ", "变形金刚"},
      {"spaces inside stay", "搜 变形 金刚 ", "变形 金刚"},
      {"a joined emoji sequence", "搜👨\u200D👩\u200D👧变形金刚", "变形金刚"},
      {"a keycap and a variation selector", "搜1\uFE0F\u20E3号", "1号"},
      {"a character code page 936 lacks", "搜变形金刚\u2764", "变形金刚"},
      {"brackets that are no face stay", "搜[变形金刚]", "[变形金刚]"},
      {"a slash that is no face stays", "搜AC/DC", "AC/DC"},
      {"an emoji alone", "搜😀", "(none)"},
      {"a face's name alone", "搜[微笑]", "(none)"},
      {"a face code alone", "搜/::)", "(none)"},
      {"a skin tone", "搜👍🏻", "(none)"},
      {"a heart with its selector", "搜❤️", "(none)"},
      {"spaces alone", "搜 \u3000 ", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Searched(c.typed), c.searched) << c.name;
}

TEST(KeywordCleanupTest, ATitleIsCutAtKeywordCharsWholeCharacters) {
  EXPECT_EQ(Searched("搜变形金刚2变形金刚", 5), "变形金刚2");
  EXPECT_EQ(Searched("搜ab变形金刚", 3), "ab变");
  EXPECT_EQ(Searched("搜变形金刚", 0), "变形金刚");
  std::string long_;
  for (int i = 0; i < 700; ++i) long_ += "变";                 // 2,100 bytes of UTF-8
  EXPECT_EQ(Searched("搜" + long_), long_.substr(0, 40 * 3));  // 40 characters
}

// No request ever carries a "?" that stands for a character the code page lacks.
TEST(KeywordCleanupTest, NoQuestionMarkStandsForALackingCharacter) {
  for (const char* typed :
       {"搜😀变形金刚", "搜变形金刚\u2764\uFE0F", "搜\U0001F1E8\U0001F1F3变形金刚"}) {
    EXPECT_EQ(Searched(typed).find('?'), std::string::npos) << typed;
  }
  EXPECT_EQ(Searched("搜谁?"), "谁?");  // a question mark typed stays
}

TEST(KeywordCleanupTest, TrimAndCutInCodePage936) {
  EXPECT_EQ(TrimKeyword(Gbk("\u3000 变形 \u3000"), 0), Gbk("变形"));
  EXPECT_EQ(TrimKeyword(Gbk("变形金刚"), 2), Gbk("变形"));
  EXPECT_EQ(TrimKeyword("", 5), "");
}

}  // namespace
}  // namespace qf
