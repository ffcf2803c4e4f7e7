// Black-box tests: the real program on a free loopback port, spoken to over raw TCP.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "callback/access_verification.h"
#include "callback/safe_mode.h"
#include "fakes/fake_http_server.h"
#include "fakes/wechat_api_fake.h"
#include "support/gbk.h"
#include "support/quillfern_process.h"
#include "support/raw_client.h"
#include "testdata/safe_mode_vectors.h"
#include "text/code_page.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Client;
using testing::Gbk;
using testing::Post;

using EndpointProcess = testing::QuillfernProcessTest;

std::string VerificationRequest(std::string_view token, bool upperCase = false) {
  const std::string timestamp = testing::Timestamp();
  std::string signature = testing::WeChatSignature({"1234", timestamp, std::string(token)});
  if (upperCase) {
    for (char& c : signature) c = static_cast<char>(toupper(c));
  }
  return "GET /wx?signature=" + signature + "&echostr=ECHO42&timestamp=" + timestamp +
         "&nonce=1234 HTTP/1.1\r\nHost: h\r\n\r\n";
}

TEST_F(EndpointProcess, VerificationEchoesOnlyForTheRightSignature) {
  const int port = Start();
  ASSERT_GT(port, 0);
  const std::string good = Ask(port, VerificationRequest("token"));
  EXPECT_EQ(good.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(BodyOf(good), "ECHO42");
  EXPECT_EQ(BodyOf(Ask(port, VerificationRequest("token", true))), "");
  EXPECT_EQ(BodyOf(Ask(port, VerificationRequest("wrong"))), "");
}

TEST_F(EndpointProcess, SubscribeTestWordAndUnansweredKinds) {
  const int port = Start();
  ASSERT_GT(port, 0);
  EXPECT_NE(BodyOf(Ask(port, Post("event", "", "subscribe"))).find(ToUtf8(Gbk("欢迎关注"))),
            std::string::npos);
  EXPECT_NE(BodyOf(Ask(port, Post("text", Gbk("测试")))).find("<MsgType><![CDATA[news]]>"),
            std::string::npos);
  // An image gets the hint that the account reads text, once; then the head alone, as an empty
  // text and a browser's GET do, and the connection closes.
  EXPECT_NE(BodyOf(Ask(port, Post("image", "", "", "token", "1"))).find(ToUtf8(Gbk("看懂文字"))),
            std::string::npos);
  EXPECT_EQ(BodyOf(Ask(port, Post("image", "", "", "token", "2"))), "");
  EXPECT_EQ(BodyOf(Ask(port, Post("text", ""))), "");
  EXPECT_EQ(BodyOf(Ask(port, "GET / HTTP/1.1\r\nHost: h\r\n\r\n")), "");
}

// The README's first minute: the Token and a Chinese welcome set from a UTF-8 terminal, no
// editor that knows code page 936, and the endpoint answers both.
TEST_F(EndpointProcess, KeysSetFromATerminalAreWhatTheEndpointAnswersWith) {
  std::filesystem::remove(settingsPath_);
  const std::string set = std::string(QUILLFERN_BINARY) + " --settings " + settingsPath_ +
                          " --set Token=mytoken --set '关注回复=欢迎关注！\n回复片名😀'" +
                          " --set other_reply= >/dev/null";
  ASSERT_EQ(std::system(set.c_str()), 0);
  EXPECT_EQ(std::filesystem::status(settingsPath_).permissions(), std::filesystem::perms(0600));
  const int port = Start();
  ASSERT_GT(port, 0);
  const std::string ts = testing::Timestamp();
  const std::string verification =
      "GET /?signature=" + testing::WeChatSignature({"mytoken", ts, "1"}) +
      "&echostr=hello&timestamp=" + ts + "&nonce=1 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(BodyOf(Ask(port, verification)), "hello");
  EXPECT_NE(BodyOf(Ask(port, Post("event", "", "subscribe", "mytoken")))
                .find("<Content><![CDATA[欢迎关注！\n回复片名😀]]></Content>"),
            std::string::npos);
  EXPECT_EQ(BodyOf(Ask(port, Post("image", "", "", "mytoken", "9"))), "");  // other_reply=
  EXPECT_EQ(ErrorLog().find("no Token"), std::string::npos) << ErrorLog();
  EXPECT_EQ(ErrorLog().find("may be read by every user"), std::string::npos) << ErrorLog();
  // A copy everyone may read (a hand-made one usually is) is named at start.
  kill(pid_, SIGTERM);
  ASSERT_EQ(WaitForExit(), 0);
  std::filesystem::permissions(settingsPath_, std::filesystem::perms(0644));
  ASSERT_GT(Start(), 0);
  EXPECT_NE(ErrorLog().find("the settings file " + settingsPath_ + " may be read by every user"),
            std::string::npos)
      << ErrorLog();
  // A key that is no key is refused, and the file is left as it was.
  const std::string wrong =
      std::string(QUILLFERN_BINARY) + " --settings " + settingsPath_ + " --set Tokn=x 2>/dev/null";
  EXPECT_NE(std::system(wrong.c_str()), 0);
}

TEST_F(EndpointProcess, RequestInPiecesIsAnsweredOnce) {
  const int port = Start();
  ASSERT_GT(port, 0);
  const std::string request = Post("event", "", "subscribe");
  Client client(port);
  client.Send(request.substr(0, 40));
  std::this_thread::sleep_for(300ms);
  client.Send(request.substr(40, 60));
  std::this_thread::sleep_for(300ms);
  client.Send(request.substr(100));
  const std::string response = client.ReadToClose();
  EXPECT_EQ(response.find("HTTP/1.1", 1), std::string::npos);  // one answer only
  EXPECT_NE(BodyOf(response).find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
}

// A client that sends more than its request (a stray line break after the body, then more while
// the answer is on its way) still gets the whole answer: the connection is drained, not reset.
TEST_F(EndpointProcess, BytesAfterTheRequestDoNotCostTheAnswer) {
  const int port = Start();
  ASSERT_GT(port, 0);
  Client client(port);
  client.Send(Post("event", "", "subscribe") + "\r\n");
  std::this_thread::sleep_for(50ms);
  client.Send(std::string(4096, 'x'));
  const std::string response = client.ReadToClose();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_NE(BodyOf(response).find("</xml>"), std::string::npos);
}

TEST_F(EndpointProcess, RepliesGoToTheirOwnConnections) {
  const int port = Start();
  ASSERT_GT(port, 0);
  // Empty search word: every text is a search, answered even when nothing is found, with the
  // text itself in the reply, so each reply shows whose request it answers.
  const std::string first = Post("text", "first||||127.0.0.1:1");
  const std::string second = Post("text", "second");
  Client a(port), b(port);
  a.Send(first.substr(0, 50));
  b.Send(second.substr(0, 50));
  a.Send(first.substr(50));
  b.Send(second.substr(50));
  EXPECT_NE(a.ReadToClose().find(ToUtf8(Gbk("【first||||127.0.0.1:1】"))), std::string::npos);
  EXPECT_NE(b.ReadToClose().find(ToUtf8(Gbk("【second】"))), std::string::npos);
}

TEST_F(EndpointProcess, ZeroByteEndsTheRequestAndCdataStaysClosed) {
  const int port = Start();
  ASSERT_GT(port, 0);
  std::string withZero = Post("text", "ab");
  withZero.insert(withZero.find("ab"), 1, '\0');
  EXPECT_EQ(BodyOf(Ask(port, withZero)), "");  // the body is cut before it is a message
  const std::string reply = BodyOf(Ask(port, Post("text", "a]]><x>")));
  EXPECT_NE(reply.find("a]]]]><![CDATA[><x>"), std::string::npos);
}

TEST_F(EndpointProcess, IncompleteRequestIsClosedWithoutAnswer) {
  const int port = Start();
  ASSERT_GT(port, 0);
  Client client(port);
  client.Send("POST /wx HTTP/1.1\r\nContent-Length: 100\r\n\r\n<xml>");
  EXPECT_EQ(client.ReadToClose(15s), "");
}

// User and system CPU seconds the process has used so far.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 15 && stat >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST_F(EndpointProcess, OutOfDescriptorsItWaitsAndRecovers) {
  const int port = Start();
  ASSERT_GT(port, 0);
  // Room for a few connections beyond what the program holds open already.
  const auto open = std::distance(
      std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd"), {});
  const rlimit few{static_cast<rlim_t>(open + 4), static_cast<rlim_t>(open + 4)};
  ASSERT_EQ(prlimit(pid_, RLIMIT_NOFILE, &few, nullptr), 0);
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 16; ++i) waiting.push_back(std::make_unique<Client>(port));
  std::this_thread::sleep_for(200ms);
  const double before = CpuSeconds(pid_);
  std::this_thread::sleep_for(1s);
  // Not a speed figure: a server that retried each failed accept at once would burn the whole
  // second; a waiting one uses almost nothing.
  EXPECT_LT(CpuSeconds(pid_) - before, 0.5);
  waiting.clear();
  EXPECT_EQ(BodyOf(Ask(port, VerificationRequest("token"))), "ECHO42");
}

TEST_F(EndpointProcess, RaisesItsOpenFileLimitToTheHardLimit) {
  rlimit mine{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
  if (mine.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit low = mine;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  const int port = Start();  // inherits the low soft limit
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &mine), 0);
  ASSERT_GT(port, 0);
  rlimit program{};
  ASSERT_EQ(prlimit(pid_, RLIMIT_NOFILE, nullptr, &program), 0);
  EXPECT_EQ(program.rlim_cur, std::min(mine.rlim_max, rlim_t{1} << 20));
}

TEST_F(EndpointProcess, ABrokenLogPipeDoesNotEndIt) {
  const int port = Start();
  ASSERT_GT(port, 0);
  // What writing the log into a pipe nobody reads any more raises.
  ASSERT_EQ(kill(pid_, SIGPIPE), 0);
  EXPECT_EQ(BodyOf(Ask(port, VerificationRequest("token"))), "ECHO42");
}

// Headless and with the window alike: the access log, SIGHUP reloads, SIGTERM stops.
// `--set` as the operator runs it, through a shell: its exit status, and what it said.
std::pair<int, std::string> SetThroughShell(const std::string& settingsPath,
                                            const std::string& sets, const std::string& as = "") {
  const std::string said = settingsPath + ".said";
  const std::string command = as + std::string(QUILLFERN_BINARY) + " --settings '" + settingsPath +
                              "' " + sets + " >'" + said + "' 2>&1";
  const int status = std::system(command.c_str());
  std::string text = testing::FileText(said);
  std::filesystem::remove(said);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Many `--set` at once on one file: each reads, edits and replaces it under the lock beside it,
// so none loses another's keys.
TEST_F(EndpointProcess, SetsMeetingOnOneFileLoseNothing) {
  std::string all;
  for (int writer = 0; writer < 20; ++writer) {
    std::string sets;
    for (int key = 0; key < 10; ++key) {
      sets += " --set keywords.w" + std::to_string(writer) + "k" + std::to_string(key) + "=v";
    }
    all += "(" + std::string(QUILLFERN_BINARY) + " --settings '" + settingsPath_ + "'" + sets +
           " >/dev/null) & ";
  }
  ASSERT_EQ(std::system((all + "wait").c_str()), 0);
  const std::string file = testing::FileText(settingsPath_);
  for (int writer = 0; writer < 20; ++writer) {
    for (int key = 0; key < 10; ++key) {
      const std::string line = "w" + std::to_string(writer) + "k" + std::to_string(key) + "=v\r\n";
      EXPECT_NE(file.find(line), std::string::npos) << line;
    }
  }
  EXPECT_NE(file.find("Token=token"), std::string::npos);  // the lines already there stay
}

// A file that is there but cannot be read is never written over with only the keys being set;
// one the caller may not write is refused too; a symlink is written through to its target.
TEST_F(EndpointProcess, SetLeavesAFileItCannotReadAndWritesThroughALink) {
  const std::string before = testing::FileText(settingsPath_);
  // Not readable by whoever runs it: as root, run it as nobody on a root-only file.
  const bool root = geteuid() == 0;
  std::filesystem::permissions(dir_, std::filesystem::perms(0777));
  std::filesystem::permissions(settingsPath_,
                               root ? std::filesystem::perms(0600) : std::filesystem::perms::none);
  const std::string asNobody = root ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  if (root && std::system((asNobody + QUILLFERN_BINARY + " --version >/dev/null 2>&1").c_str())) {
    GTEST_SKIP() << "nobody cannot run " << QUILLFERN_BINARY << " from where it was built";
  }
  const auto [refused, said] = SetThroughShell(settingsPath_, "--set keywords.a=b", asNobody);
  EXPECT_NE(refused, 0);
  EXPECT_NE(said.find("cannot read " + settingsPath_ + ": Permission denied"), std::string::npos)
      << said;
  std::filesystem::permissions(settingsPath_, std::filesystem::perms(0600));
  EXPECT_EQ(testing::FileText(settingsPath_), before);
  if (!root) {  // root may write any file
    std::filesystem::permissions(settingsPath_, std::filesystem::perms(0444));
    const auto [status, why] = SetThroughShell(settingsPath_, "--set keywords.a=b");
    EXPECT_NE(status, 0);
    EXPECT_NE(why.find("cannot write"), std::string::npos) << why;
    EXPECT_EQ(testing::FileText(settingsPath_), before);
    std::filesystem::permissions(settingsPath_, std::filesystem::perms(0600));
  }

  // A key or section the file cannot hold as such: a header, a comment, a section cut short.
  for (const std::string bad : {"'keywords.[帮助]=x'", "'keywords.;x=y'", "'a]b.c=d'"}) {
    const auto [status, said] = SetThroughShell(settingsPath_, "--set " + bad);
    EXPECT_NE(status, 0) << bad;
    EXPECT_NE(said.find("can be named"), std::string::npos) << bad << ": " << said;
  }
  EXPECT_EQ(testing::FileText(settingsPath_), before);

  const std::filesystem::path link = dir_ / "linked.ini";
  std::filesystem::create_symlink(settingsPath_, link);
  EXPECT_EQ(SetThroughShell(link.string(), "--set keywords.a=b").first, 0);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_NE(testing::FileText(settingsPath_).find("a=b\r\n"), std::string::npos);
  EXPECT_NE(testing::FileText(settingsPath_).find("Token=token"), std::string::npos);
}

TEST_F(EndpointProcess, HangupReloadsAndTermStopsWithAndWithoutTheWindow) {
  for (const bool window : {false, true}) {
    SCOPED_TRACE(window ? "window" : "headless");
    withWindow_ = window;
    WriteSettings("token", Gbk("欢迎关注"), "");
    const int port = Start();
    ASSERT_GT(port, 0);
    EXPECT_NE(BodyOf(Ask(port, Post("event", "", "subscribe"))), "");
    WriteSettings("fresh", "", "");
    EXPECT_EQ(BodyOf(Ask(port, VerificationRequest("fresh"))), "");
    kill(pid_, SIGHUP);
    std::string body;
    for (int i = 0; i < 50 && body.empty(); ++i) {  // the reload is asynchronous
      std::this_thread::sleep_for(50ms);
      body = BodyOf(Ask(port, VerificationRequest("fresh")));
    }
    EXPECT_EQ(body, "ECHO42");
    kill(pid_, SIGTERM);
    EXPECT_EQ(WaitForExit(), 0);
    const std::string log = ErrorLog();
    EXPECT_NE(log.find(" subscribe text reply "), std::string::npos) << log;
    EXPECT_NE(log.find(" verification echo "), std::string::npos) << log;
    EXPECT_NE(log.find("settings reloaded"), std::string::npos) << log;
  }
}

TEST_F(EndpointProcess, TermWithAServiceNotAnsweringReleasesItsMessageWithinTheGrace) {
  testing::FakeHttpServer site;
  site.OnOther([](const std::string&) {
    return testing::CannedResponse{"", testing::CannedResponse::Ending::kHang};
  });
  // With a search word, a title without it is answered only when something is found.
  WriteSettings("token", "", "&#25628", "[services]\r\nvideo_search=" + site.Url("") + "\r\n");
  const int port = Start();
  ASSERT_GT(port, 0);
  Client search(port);
  search.Send(Post("text", "Matrix"));
  for (int i = 0; i < 200 && site.Requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(site.Requests().size(), 1u);
  const auto signalled = std::chrono::steady_clock::now();
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  // The grace is 5 s in all; the search's own time-outs are 15 and 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 7s);
  // What the cut-short search had is not its answer: the connection is closed without a
  // response, so that WeChat delivers the message again, and the log says so.
  EXPECT_EQ(search.ReadToClose(1s), "");
  const std::string log = ErrorLog();
  EXPECT_NE(log.find(" text released, no response 0B "), std::string::npos) << log;
  EXPECT_NE(log.find("stopped with requests unanswered"), std::string::npos) << log;
}

TEST_F(EndpointProcess, ASettingsPathThatIsADirectoryReadsAsEmptyAndReloadsSurvive) {
  settingsPath_ = dir_.string();
  const int port = Start({"--admin", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  const int admin = AdminPort();
  ASSERT_GT(admin, 0);
  const std::string health = Ask(admin, "GET /healthz HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 503")) << health;
  EXPECT_EQ(BodyOf(health), "no Token");
  for (int round = 0; round < 2; ++round) {
    // No Token: anyone could sign for it, so nothing is answered, a verification neither.
    const std::string subscribe = Ask(port, Post("event", "", "subscribe", ""));
    EXPECT_TRUE(subscribe.starts_with("HTTP/1.1 200 OK\r\n")) << round;
    EXPECT_EQ(BodyOf(subscribe), "") << round;
    EXPECT_EQ(BodyOf(Ask(port, VerificationRequest(""))), "") << round;
    kill(pid_, SIGHUP);
    std::this_thread::sleep_for(100ms);
  }
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  EXPECT_NE(ErrorLog().find("no Token"), std::string::npos);
}

TEST_F(EndpointProcess, UnsignedMessagesSpendNoService) {
  testing::FakeHttpServer site;
  WriteSettings("token", Gbk("欢迎关注"), "",
                "[services]\r\nvideo_search=" + site.Url("") + "\r\n");
  const int port = Start();
  ASSERT_GT(port, 0);
  std::string unsigned_ = Post("text", "Matrix");
  unsigned_.replace(unsigned_.find("?"), unsigned_.find(" HTTP/1.1") - unsigned_.find("?"), "");
  const std::string otherToken = Post("text", "Matrix", "", "other");
  for (int i = 0; i < 12; ++i) {
    const std::string answer = Ask(port, i % 2 ? unsigned_ : otherToken);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_EQ(BodyOf(answer), "");
  }
  EXPECT_TRUE(site.Requests().empty());
  Ask(port, Post("text", "Matrix"));  // signed: searched for
  EXPECT_EQ(site.Requests().size(), 1u);
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  const std::string log = ErrorLog();
  const auto count = [&](std::string_view what) {
    size_t lines = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++lines;
    return lines;
  };
  EXPECT_EQ(count("signature mismatch"), 6u) << log;
  // Without a query there is not even a signature to check.
  EXPECT_EQ(count("malformed query"), 6u) << log;
}

// `request` (as Post makes it) under the query signed for "token" with this timestamp and nonce.
std::string UnderQuery(std::string request, const std::string& timestamp,
                       const std::string& nonce) {
  const size_t query = request.find('?') + 1;
  return request.replace(query, request.find(' ', query) - query,
                         "signature=" + testing::WeChatSignature({"token", timestamp, nonce}) +
                             "&timestamp=" + timestamp + "&nonce=" + nonce + "&openid=oU1");
}

// A query WeChat signed, seen on the wire (plain mode travels in clear), and what a stranger
// makes of it: its timestamp moved into its nonce, where the signature still verifies, or the
// query as it was under another body. Neither the operator's commands nor a search nor a
// verification is taken from either.
TEST_F(EndpointProcess, AQuerySeenOnTheWireCarriesNoOtherRequest) {
  testing::FakeHttpServer site;
  WriteSettings("token", Gbk("欢迎关注"), "",
                "[services]\r\nvideo_search=" + site.Url("") + "\r\n[admin]\r\nopenids=oU1\r\n");
  const int port = Start();
  ASSERT_GT(port, 0);
  const std::string timestamp = testing::Timestamp(), nonce = "1847562390";
  Ask(port, UnderQuery(Post("text", "Matrix"), timestamp, nonce));
  ASSERT_EQ(site.Requests().size(), 1u);

  const std::string welcome = Post("text", Gbk("#欢迎 换掉了"));
  const std::string pause = Post("text", Gbk("#暂停"));
  const std::string verification =
      "GET /wx?signature=" + testing::WeChatSignature({"token", timestamp, nonce}) +
      "&echostr=ECHO&timestamp=&nonce=" + timestamp + nonce + " HTTP/1.1\r\nHost: h\r\n\r\n";
  for (const std::string& forged :
       {UnderQuery(welcome, "", timestamp + nonce), UnderQuery(pause, "", timestamp + nonce),
        UnderQuery(Post("text", "Other"), "", timestamp + nonce), verification,
        UnderQuery(welcome, timestamp, nonce), UnderQuery(pause, timestamp, nonce),
        UnderQuery(Post("text", "Other"), timestamp, nonce)}) {
    for (int time = 0; time < 2; ++time) EXPECT_EQ(BodyOf(Ask(port, forged)), "") << forged;
  }
  EXPECT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(testing::FileText(settingsPath_).find(Gbk("换掉了")), std::string::npos);
  const std::string subscribe = Post("event", "", "subscribe");
  EXPECT_NE(BodyOf(Ask(port, subscribe)).find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);

  // Each under a query of its own, as WeChat sends them: obeyed.
  EXPECT_NE(BodyOf(Ask(port, pause)), "");
  std::string paused;
  for (int i = 0; i < 100 && paused.find(ToUtf8(Gbk("系统维护中"))) == std::string::npos; ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    paused = BodyOf(Ask(port, Post("event", "", "subscribe")));
  }
  EXPECT_NE(paused.find(ToUtf8(Gbk("系统维护中"))), std::string::npos) << paused;
  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("malformed query"), std::string::npos) << log;
  EXPECT_NE(log.find("replayed query"), std::string::npos) << log;
}

TEST_F(EndpointProcess, SafeAndCompatibleModesEndToEnd) {
  namespace v = testing::vectors;
  WriteSettings(v::kToken1, Gbk("欢迎关注"), "",
                "[wechat]\r\napp_id=" + std::string(v::kAppId1) +
                    "\r\nencoding_aes_key=" + std::string(v::kKey1) + "\r\n");
  const int port = Start();
  ASSERT_GT(port, 0);
  const Bytes key = DecodeEncodingAesKey(v::kKey1).value();
  const std::string xml =
      "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
      "</FromUserName><CreateTime>123</CreateTime><MsgType><![CDATA[event]]></MsgType>"
      "<Event><![CDATA[subscribe]]></Event></xml>";
  const Text encrypt = EncryptMessage(key, xml, v::kAppId1, v::kRandom2);
  const std::string t = testing::Timestamp();
  // Each delivery under a query of its own, as WeChat signs them.
  const auto signedQuery = [&](const std::string& n) {
    return "signature=" + testing::WeChatSignature({std::string(v::kToken1), t, n}) +
           "&timestamp=" + t + "&nonce=" + n + "&openid=oU1&encrypt_type=aes&msg_signature=" +
           testing::WeChatSignature({std::string(v::kToken1), t, n, encrypt});
  };
  const std::string safeBody = "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><Encrypt><![CDATA[" +
                               encrypt + "]]></Encrypt></xml>";
  const std::string compatibleBody =
      xml.substr(0, xml.size() - 6) + "<Encrypt><![CDATA[" + encrypt + "]]></Encrypt></xml>";
  for (const auto& [body, nonce] :
       {std::pair(safeBody, "1234"), std::pair(compatibleBody, "1235")}) {
    const std::string answer =
        BodyOf(Ask(port, "POST /wx?" + signedQuery(nonce) + " HTTP/1.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    const size_t at = answer.find("<Encrypt><![CDATA[") + 18;
    const std::optional<DecryptedMessage> reply =
        DecryptMessage(key, answer.substr(at, answer.find("]]></Encrypt>") - at));
    ASSERT_TRUE(reply) << answer;
    EXPECT_NE(reply->message.find(ToUtf8(Gbk("欢迎关注"))), std::string::npos);
  }
}

TEST_F(EndpointProcess, OnlyWeChatsAddressesAndFreshQueriesAreAnswered) {
  testing::WeChatApiFake api;
  testing::FakeHttpServer site;
  WriteSettings("token", Gbk("欢迎关注"), "",
                "[services]\r\nvideo_search=" + site.Url("") + "\r\nwechat_api=" + api.Base() +
                    "\r\n[wechat]\r\napp_id=wx0123456789abcdef\r\n"
                    "app_secret=0123456789abcdef0123456789abcdef\r\n"
                    "callback_ips=enforce\r\ntrusted_proxies=127.0.0.1\r\n");
  const int port = Start({"--admin", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  const int admin = AdminPort();
  ASSERT_GT(admin, 0);
  // The list is fetched at start, off the endpoint's thread.
  std::string list;
  for (int i = 0; i < 250 && !list.starts_with("HTTP/1.1 200"); ++i) {
    if (i > 0) std::this_thread::sleep_for(20ms);
    list = Ask(admin, "GET /callback-ips HTTP/1.1\r\n\r\n");
  }
  EXPECT_EQ(BodyOf(list), "allow 101.226.62.77;\nallow 101.226.103.0/25;\ndeny all;\n");

  const std::string search = Post("text", "Matrix", "", "token", "2001");
  const auto viaProxy = [](std::string request, std::string_view client) {
    return request.insert(request.find("\r\n") + 2, "X-Real-IP: " + std::string(client) + "\r\n");
  };
  // This test's own address is not WeChat's, nor is the one its proxy names here.
  EXPECT_EQ(BodyOf(Ask(port, search)), "");
  EXPECT_EQ(BodyOf(Ask(port, viaProxy(search, "6.6.6.6"))), "");
  EXPECT_TRUE(site.Requests().empty());
  // A query three days old, from WeChat's own address.
  const std::string old = std::to_string(std::time(nullptr) - 3 * 86400);
  EXPECT_EQ(BodyOf(Ask(port, viaProxy(testing::SignedAt(search, "token", old), "101.226.103.9"))),
            "");
  EXPECT_TRUE(site.Requests().empty());
  // WeChat's address through the proxy, signed now: searched.
  Ask(port, viaProxy(search, "101.226.103.9"));
  EXPECT_EQ(site.Requests().size(), 1u);

  kill(pid_, SIGTERM);
  EXPECT_EQ(WaitForExit(), 0);
  const std::string log = ErrorLog();
  EXPECT_NE(log.find("127.0.0.1:"), std::string::npos) << log;
  EXPECT_NE(log.find("6.6.6.6"), std::string::npos) << log;
  EXPECT_NE(log.find("unlisted address"), std::string::npos) << log;
  EXPECT_NE(log.find("stale timestamp"), std::string::npos) << log;
  EXPECT_NE(log.find("101.226.103.9"), std::string::npos) << log;
}

TEST_F(EndpointProcess, AdminEndpointsTellHealthAndMetrics) {
  const int port = Start({"--admin", "127.0.0.1:0"});
  ASSERT_GT(port, 0);
  const int admin = AdminPort();
  ASSERT_GT(admin, 0);
  const std::string health = Ask(admin, "GET /healthz HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 OK\r\n")) << health;
  EXPECT_EQ(BodyOf(health), "ok");
  EXPECT_TRUE(Ask(admin, "GET /nothing HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 404"));

  Ask(port, Post("event", "", "subscribe"));
  Ask(port, Post("event", "", "subscribe", "another token"));
  Ask(port, VerificationRequest("token"));
  const std::vector<std::string> expected = {
      "quillfern_requests_total{kind=\"subscribe\",outcome=\"text reply\"} 1",
      "quillfern_requests_total{kind=\"message\",outcome=\"signature mismatch\"} 1",
      "quillfern_requests_total{kind=\"verification\",outcome=\"echo\"} 1",
      "quillfern_request_duration_seconds_count{kind=\"subscribe\"} 1",
      "quillfern_open_connections ",
      "quillfern_answers_in_progress ",
      "# TYPE quillfern_outside_requests_total counter",
      "# TYPE quillfern_outside_request_duration_seconds histogram",
      "# TYPE quillfern_repeated_deliveries_total counter",
      "# TYPE quillfern_late_replies_total counter"};
  const auto missing = [&](const std::string& metrics) {
    return std::count_if(expected.begin(), expected.end(), [&](const std::string& line) {
      return metrics.find(line) == std::string::npos;
    });
  };
  // A request is counted just after its answer leaves: the last one may need a moment.
  std::string metrics;
  for (int i = 0; i < 100; ++i) {
    metrics = BodyOf(Ask(admin, "GET /metrics HTTP/1.1\r\nHost: h\r\n\r\n"));
    if (missing(metrics) == 0) break;
    std::this_thread::sleep_for(20ms);
  }
  for (const std::string& line : expected) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\n" << metrics;
  }
  EXPECT_EQ(metrics.find("oU1"), std::string::npos);  // no follower id, ever
}

TEST_F(EndpointProcess, ExitStatusForBadArgumentsAndBusyPort) {
  ASSERT_EQ(Start({"--workers", "0"}), 0);
  EXPECT_EQ(WaitForExit(), 2);
  const int port = Start();
  ASSERT_GT(port, 0);
  const pid_t first = pid_;
  pid_ = -1;
  EXPECT_EQ(Start({"--port", std::to_string(port)}), 0);
  EXPECT_EQ(WaitForExit(), 3);
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
}

}  // namespace
}  // namespace qf
