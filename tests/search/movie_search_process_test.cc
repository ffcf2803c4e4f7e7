// A follower's movie title through the running program: the stand-ins are asked, and the list
// comes back in the same exchange, its marks intact.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "fakes/movie_service_fakes.h"
#include "search/reply_marks.h"
#include "support/gbk.h"
#include "support/quillfern_process.h"
#include "support/raw_client.h"
#include "support/service_sections.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::BodyOf;
using testing::From;
using testing::Gbk;
using testing::HttpResponse;
using testing::MovieServiceFakes;
using testing::Post;

class MovieSearchProcess : public testing::QuillfernProcessTest {
 protected:
  int StartWith(std::string_view searchWord, const MovieServices& services) {
    WriteSettings("token", Gbk("欢迎"), Gbk(searchWord),
                  testing::ServiceSections(&services, nullptr));
    return Start();
  }

  // The text reply's content, as sent (UTF-8); "<none>" without one.
  static std::string ContentOf(const std::string& response) {
    const std::string body = BodyOf(response);
    const size_t start = body.find("<Content><![CDATA[");
    const size_t end = body.find("]]></Content>");
    if (start == std::string::npos || end == std::string::npos) return "<none>";
    return body.substr(start + 18, end - start - 18);
  }

  static std::string Expected(std::string_view keywordUtf8, const Text& list) {
    return ToUtf8(Gbk("关于您要观看的【") + Gbk(keywordUtf8) +
                  Gbk("】为您找到了以下记录，请点击查看：\r\n") + list);
  }

  // Starts with "oOp" as the operator; the service sections written.
  std::string StartWithTheOperator() {
    const MovieServices services = fakes_.Services();
    const std::string sections =
        testing::ServiceSections(&services, nullptr) + "[admin]\r\nopenids=oOp\r\n";
    WriteSettings("token", Gbk("欢迎"), "", sections);
    port_ = Start();
    return sections;
  }
  // A text from `follower` (UTF-8, emoji and all) and the content of its reply.
  std::string Say(std::string_view follower, std::string_view utf8) {
    return ContentOf(Ask(
        port_, From(Post("text", FromUtf8KeepingAll(utf8), "", "token", std::to_string(++msgId_)),
                    follower)));
  }
  std::string Welcome() { return ContentOf(Ask(port_, Post("event", "", "subscribe"))); }

  MovieServiceFakes fakes_;
  int port_ = 0;
  int msgId_ = 0;
};

TEST_F(MovieSearchProcess, SiteMatchIsListedWithItsMarks) {
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}});
  const int port = StartWith("", fakes_.Services());
  ASSERT_GT(port, 0);
  const std::string response = Ask(port, Post("text", Gbk("星际")));
  const Text list = FilmMark() + Gbk("星际") + "\r\n" + LinkMark() + "http://s.example/x9\r\n";
  EXPECT_EQ(ContentOf(response), Expected("星际", list));
  EXPECT_NE(response.find("\xEE\x88\xB1"), std::string::npos);  // U+E231 as UTF-8
  EXPECT_TRUE(fakes_.catalogue.Requests().empty());
}

TEST_F(MovieSearchProcess, CatalogueAnswersWhenTheSiteFindsNothing) {
  fakes_.ServeSitePage("%41%42", {});
  fakes_.catalogue.On("/api.php?m=so&name=AB",
                      HttpResponse("HTTP/1.1 200 OK", {}, R"({"data":[{"num":"7","name":"AB"}]})"));
  fakes_.catalogue.On("/api.php?m=lnk&id=7&url_type=2",
                      HttpResponse("HTTP/1.1 200 OK", {}, R"({"lnk":"http://m.example/7"})"));
  const int port = StartWith("", fakes_.Services());
  ASSERT_GT(port, 0);
  const Text list = FilmMark() + "AB\r\n" + LinkMark() + "http://m.example/7";
  EXPECT_EQ(ContentOf(Ask(port, Post("text", "AB"))), Expected("AB", list));
}

TEST_F(MovieSearchProcess, NothingReachableGivesTheEmptyAnswer) {
  MovieServices nowhere = fakes_.Services();
  nowhere.videoSearch = "http://127.0.0.1:1";
  nowhere.catalogue = "http://127.0.0.1:1";
  // A title without the search word is answered only when something is found.
  const int port = StartWith("搜", nowhere);
  ASSERT_GT(port, 0);
  EXPECT_EQ(BodyOf(Ask(port, Post("text", Gbk("星际")))), "");
}

TEST_F(MovieSearchProcess, SearchWordIsTakenOut) {
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {});
  const int port = StartWith("搜", fakes_.Services());
  ASSERT_GT(port, 0);
  // Found nothing, yet answered: the follower asked with the search word.
  EXPECT_EQ(ContentOf(Ask(port, Post("text", Gbk("搜星际")))), Expected("星际", ""));
  const size_t siteRequests = fakes_.site.Requests().size();
  EXPECT_EQ(siteRequests, 1u);
  // The search word alone leaves nothing to search.
  EXPECT_EQ(BodyOf(Ask(port, Post("text", Gbk("搜")))), "");
  EXPECT_EQ(fakes_.site.Requests().size(), siteRequests);
}

TEST_F(MovieSearchProcess, ARepeatedDeliveryWaitsForTheFirstOnesAnswer) {
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}}, std::chrono::milliseconds(500));
  const int port = StartWith("", fakes_.Services());
  ASSERT_GT(port, 0);
  const std::string message = Post("text", Gbk("星际"), "", "token", "6054768590064713728");
  testing::Client first(port);
  first.Send(message);
  for (int i = 0; i < 200 && fakes_.site.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  testing::Client again(port);
  again.Send(message);
  const std::string answer = ContentOf(first.ReadToClose());
  EXPECT_EQ(ContentOf(again.ReadToClose()), answer);
  EXPECT_EQ(ContentOf(Ask(port, message)), answer);  // kept for deliveries after it
  const Text list = FilmMark() + Gbk("星际") + "\r\n" + LinkMark() + "http://s.example/x9\r\n";
  EXPECT_EQ(answer, Expected("星际", list));
  EXPECT_EQ(fakes_.site.Requests().size(), 1u);
  EXPECT_EQ(fakes_.shortener.Requests().size(), 1u);
}

TEST_F(MovieSearchProcess, TheStatusPageShowsWhatWasAskedAndNothingOfWhoAsked) {
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}});
  const MovieServices services = fakes_.Services();
  WriteSettings("token", Gbk("欢迎<b>"), Gbk("搜"), testing::ServiceSections(&services, nullptr));
  const int port = Start({"--admin", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  const int admin = AdminPort();
  ASSERT_GT(admin, 0);
  // What each action moves: a search found twice, one found nowhere, a subscribe.
  Ask(port, Post("text", Gbk("搜星际"), "", "token", "1"));
  Ask(port, Post("text", Gbk("搜星际"), "", "token", "2"));
  Ask(port, Post("text", Gbk("搜无此片"), "", "token", "3"));
  Ask(port, Post("event", "", "subscribe"));
  nlohmann::json status;
  for (int i = 0; i < 100; ++i) {  // the last answer is recorded just after it leaves
    status = nlohmann::json::parse(
        BodyOf(Ask(admin, "GET /status?format=json HTTP/1.1\r\nHost: h\r\n\r\n")));
    if (status["recent"].size() == 4) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status["settings"]["token_set"], true);
  EXPECT_EQ(status["settings"]["search_word"], "搜");
  EXPECT_EQ(status["settings"]["welcome"], "欢迎<b>");
  EXPECT_EQ(status["settings"]["file"], settingsPath_);
  EXPECT_TRUE(status["settings"]["read_at"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(status["late_replies"]["on"], false);
  EXPECT_EQ(status["late_replies"]["why_not"], "app_id and app_secret are not set");
  EXPECT_EQ(status["paused"], false);
  EXPECT_EQ(status["callback_ips"]["age_seconds"], nullptr);
  ASSERT_EQ(status["titles"].size(), 2u) << status.dump();
  EXPECT_EQ(status["titles"][0],
            (nlohmann::json{{"title", "星际"}, {"found", 2}, {"not_found", 0}}));
  EXPECT_EQ(status["titles"][1],
            (nlohmann::json{{"title", "无此片"}, {"found", 0}, {"not_found", 1}}));
  ASSERT_EQ(status["recent"].size(), 4u);
  EXPECT_EQ(status["recent"][0]["kind"], "subscribe");  // newest first
  EXPECT_EQ(status["recent"][3]["kind"], "text");
  EXPECT_EQ(status["recent"][3]["outcome"], "text reply");
  EXPECT_TRUE(status["services"].contains("video_search")) << status.dump();
  EXPECT_EQ(status["services"]["video_search"]["open"], false);
  EXPECT_TRUE(status["services"]["video_search"]["median_ms"].is_number());

  const std::string page = BodyOf(Ask(admin, "GET /status HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_NE(page.find("欢迎&lt;b&gt;"), std::string::npos);  // shown, never markup
  EXPECT_NE(page.find("无此片"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("src=\"http"), std::string::npos);  // nothing fetched from elsewhere
  // Titles, but never a follower's id or message as it came.
  const std::string metrics = BodyOf(Ask(admin, "GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n"));
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  for (const std::string& shown : {status.dump(), page, metrics, ErrorLog()}) {
    EXPECT_EQ(shown.find("oU1"), std::string::npos);
    EXPECT_EQ(shown.find("搜星际"), std::string::npos);
  }
}

TEST_F(MovieSearchProcess, AnAdminAddressOpenToOthersNeedsAPassword) {
  WriteSettings("token", Gbk("欢迎"), "");
  ASSERT_EQ(Start({"--admin", "0.0.0.0:0"}), 0);
  EXPECT_EQ(WaitForExit(), 2);
  EXPECT_NE(ErrorLog().find("[admin] password"), std::string::npos) << ErrorLog();
  WriteSettings("token", Gbk("欢迎"), "", "[admin]\r\npassword=pw\r\n");
  EXPECT_GT(Start({"--admin", "0.0.0.0:0"}), 0);
}

TEST_F(MovieSearchProcess, TheOperatorsChatCommandsChangeTheTextsAndPauseAnswering) {
  const std::string sections = StartWithTheOperator();
  ASSERT_GT(port_, 0);
  const int port = port_;

  EXPECT_EQ(Say("oOp", "#搜索词 片"), "搜索词已设为：片");
  EXPECT_NE(testing::FileText(settingsPath_).find(Gbk("搜索词") + "=&#29255"), std::string::npos);
  EXPECT_EQ(Say("oOp", "#欢迎 你好"), "欢迎语已设为：你好");
  // An empty welcome is refused and the welcome stays; quotes are kept as typed.
  EXPECT_EQ(Say("oOp", "#欢迎 "), "欢迎语未改：欢迎语不能为空");
  EXPECT_EQ(Welcome(), "你好");
  EXPECT_EQ(Say("oOp", "#欢迎 \"欢迎光临\""), "欢迎语已设为：\"欢迎光临\"");
  EXPECT_EQ(Welcome(), "\"欢迎光临\"");
  EXPECT_EQ(Say("oOp", "#欢迎 你好"), "欢迎语已设为：你好");
  EXPECT_EQ(Welcome(), "你好");
  // From anyone else a command is an ordinary text: searched.
  const size_t searches = fakes_.site.Requests().size();
  Say("oU1", "#暂停");
  EXPECT_EQ(fakes_.site.Requests().size(), searches + 1);

  EXPECT_NE(Say("oOp", "#暂停").find("已暂停"), std::string::npos);
  EXPECT_EQ(Welcome(), "系统维护中，请稍后再试");
  EXPECT_EQ(Say("oU1", "片星际"), "系统维护中，请稍后再试");
  EXPECT_EQ(fakes_.site.Requests().size(), searches + 1);  // nothing searched while paused
  EXPECT_EQ(BodyOf(Ask(port, "GET /wx?signature=" +
                                 testing::WeChatSignature({"1234", testing::Timestamp(), "token"}) +
                                 "&echostr=E42&timestamp=" + testing::Timestamp() +
                                 "&nonce=1234 HTTP/1.1\r\nHost: h\r\n\r\n")),
            "E42");  // verification keeps working
  const std::string status = Say("oOp", "#状态");
  EXPECT_TRUE(status.starts_with("已暂停")) << status;
  EXPECT_NE(status.find("搜索词：片"), std::string::npos) << status;
  EXPECT_EQ(Say("oOp", "#恢复"), "已恢复");
  EXPECT_EQ(Welcome(), "你好");

  // Without the clock check a plain-mode body could be anyone's: no command is obeyed.
  WriteSettings("token", Gbk("你好"), "&#29255", sections + "[wechat]\r\nmax_clock_skew=0\r\n");
  kill(pid_, SIGHUP);
  std::string answer;
  for (int i = 0; i < 100; ++i) {
    answer = Say("oOp", "#状态");
    if (answer.find("搜索词") == std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answer.find("运行中"), std::string::npos) << answer;
  EXPECT_EQ(ErrorLog().find("oOp"), std::string::npos);  // no follower id in the log
}

// The sections and keys of a settings file, in order: what a text written into it must not change.
std::vector<std::string> SectionsAndKeys(const std::string& file) {
  std::vector<std::string> names;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) names.push_back(line);
    if (const size_t equals = line.find('='); equals != std::string::npos) {
      names.push_back(line.substr(0, equals));
    }
  }
  return names;
}

// The operator's texts from a phone: several lines, an emoji, and text that looks like the file's
// own lines; each is what followers get, and none of them changes the file's sections or keys.
TEST_F(MovieSearchProcess, TheOperatorsTextsAreKeptAsTypedAndCannotRewriteTheSettings) {
  StartWithTheOperator();
  ASSERT_GT(port_, 0);
  const std::vector<std::string> names = SectionsAndKeys(testing::FileText(settingsPath_));

  EXPECT_EQ(Say("oOp", "#欢迎 欢迎😀关注\n回复电影名即可"),
            "欢迎语已设为：欢迎😀关注\n回复电影名即可");
  EXPECT_EQ(Welcome(), "欢迎😀关注\n回复电影名即可");

  EXPECT_EQ(Say("oOp", "#欢迎 hi\r\n[admin]\r\nopenids=oEvil\r\n[wechat]\r\ncheck_signature=0"),
            "欢迎语已设为：hi\n[admin]\nopenids=oEvil\n[wechat]\ncheck_signature=0");
  const size_t reloads = LinesWith("settings reloaded");
  kill(pid_, SIGHUP);
  ASSERT_TRUE(LogReaches("settings reloaded", reloads + 1, std::chrono::seconds(2))) << ErrorLog();
  EXPECT_EQ(SectionsAndKeys(testing::FileText(settingsPath_)), names);
  EXPECT_EQ(Welcome(), "hi\n[admin]\nopenids=oEvil\n[wechat]\ncheck_signature=0");
  EXPECT_EQ(Say("oEvil", "#暂停").find("已暂停"), std::string::npos);  // not an operator
  EXPECT_EQ(Say("oOp", "#恢复"), "已恢复");                            // still the operator

  // No search word hides a command, and "#搜索词" refuses one that a command starts with.
  EXPECT_EQ(Say("oOp", "#搜索词 #"), "搜索词未改：“#”是命令的开头");
  EXPECT_EQ(Say("oOp", "#搜索词 状态"), "搜索词已设为：状态");
  const std::string status = Say("oOp", "#状态");
  EXPECT_NE(status.find("搜索词：状态"), std::string::npos) << status;
}

// Runs `command` through the shell; its standard output.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

TEST_F(MovieSearchProcess, ChromiumRendersTheStatusPageWithWhatWasAsked) {
  ASSERT_EQ(std::system("command -v chromium >/dev/null"), 0)
      << "chromium is not installed (the scripts install it)";
  fakes_.ServeSitePage("%E6%98%9F%E9%99%85", {{"x9", "星际"}});
  const MovieServices services = fakes_.Services();
  WriteSettings("token", Gbk("欢迎关注"), "", testing::ServiceSections(&services, nullptr));
  const int port = Start({"--admin", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  const int admin = AdminPort();
  ASSERT_GT(admin, 0);
  Ask(port, Post("text", Gbk("星际"), "", "token", "1"));
  Ask(port, Post("text", Gbk("星际"), "", "token", "2"));
  Ask(port, Post("text", Gbk("无此片"), "", "token", "3"));
  const std::string chromium =
      "timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" +
      (dir_ / "chromium").string() + " --host-resolver-rules='MAP * ~NOTFOUND, EXCLUDE 127.0.0.1' ";
  const std::string url = "http://127.0.0.1:" + std::to_string(admin) + "/status";
  // The DOM as Chromium parsed the page: its text, in the order a person reads it.
  const std::string dom = Output(chromium + "--dump-dom " + url + " 2>/dev/null");
  ASSERT_NE(dom.find("<h1>Quillfern status</h1>"), std::string::npos) << dom;
  std::string text;
  for (bool inTag = false; const char c : dom) {
    if (c == '<' || c == '>') {
      inTag = c == '<';
      text += ' ';
    } else if (!inTag) {
      text += c;
    }
  }
  const std::vector<std::string> inOrder = {
      "Quillfern status", "Settings",          "欢迎关注", "Services",
      "video_search",     "Most asked titles", "星际",     "2",
      "无此片",           "Last requests",     "text"};
  size_t at = 0;
  for (const std::string& part : inOrder) {
    const size_t found = text.find(part, at);
    EXPECT_NE(found, std::string::npos) << part << " after position " << at << "\n" << text;
    if (found != std::string::npos) at = found + part.size();
  }
  EXPECT_NE(dom.find("<tbody>"), std::string::npos);  // the tables were laid out as tables
  // And drawn: a picture of the page on a phone's width.
  const std::filesystem::path picture = dir_ / "status.png";
  Output(chromium + "--window-size=420,900 --screenshot=" + picture.string() + " " + url +
         " 2>/dev/null");
  EXPECT_EQ(testing::FileText(picture).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace qf
