// Two instances of the program sharing a real redis-server behind a real nginx, as an account
// that outgrows one machine runs them: a delivery repeated onto the other instance gets the first
// one's answer with no outside request repeated; with Redis stopped both keep answering, and
// share again once it is back; late replies from both instances fetch the token once; when
// one instance is stopped or killed in the middle of its searches, the other answers them; a
// title asked on both is searched once; and instances whose clocks are 6 s apart still tell
// WeChat's last delivery from the others.
#include <gtest/gtest.h>

#include <future>

#include <array>
#include <memory>
#include <tuple>
#include <vector>

#include "fakes/movie_service_fakes.h"
#include "fakes/wechat_api_fake.h"
#include "redis/redis_link.h"
#include "support/gbk.h"
#include "support/nginx_front.h"
#include "support/quillfern_process.h"
#include "support/raw_client.h"
#include "support/redis_sentinel.h"
#include "support/redis_server.h"
#include "support/service_sections.h"
#include "text/url_encoding.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::From;
using testing::Gbk;
using testing::Post;

// One running instance, with its own settings file and log.
struct Instance {
  ~Instance() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out != nullptr) fclose(out);
  }
  std::string ErrorLog() const { return testing::FileText(errorPath); }
  size_t LinesWith(std::string_view part) const { return testing::Occurrences(ErrorLog(), part); }
  // Waits (10 s at most) until the log has `part`.
  bool LogSays(std::string_view part) const {
    for (int i = 0; i < 400 && LinesWith(part) == 0; ++i) std::this_thread::sleep_for(25ms);
    return LinesWith(part) > 0;
  }

  std::filesystem::path errorPath;
  pid_t pid = -1;
  FILE* out = nullptr;
  int port = 0;
};

class ClusterProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::NewTestDirectory("cluster");
    ASSERT_TRUE(redis_.Start());
  }
  void TearDown() override {
    nginx_.Stop();
    instances_ = {};
    std::filesystem::remove_all(dir_);
  }

  // Both instances (each searching its own stand-ins, so that their searches do not queue behind
  // each other) and nginx in front of them.
  void StartAll() {
    for (size_t i = 0; i < instances_.size(); ++i) {
      const std::filesystem::path settings = dir_ / ("gzh" + std::to_string(i) + ".ini");
      const MovieServices services = fakes_[i].Services();
      std::string sections = testing::ServiceSections(&services, nullptr);
      sections.insert(sections.find("[services]\r\n") + 12, "wechat_api=" + api_.Base() + "\r\n");
      std::ofstream(settings, std::ios::binary)
          << "[setting]\r\nToken=token\r\n"
          << Gbk("关注回复") << "=" << Gbk("欢迎关注") << "\r\n"
          << Gbk("搜索词") << "=\r\n"
          << sections << "[wechat]\r\napp_id=wx0123456789abcdef\r\n"
          << "app_secret=0123456789abcdef0123456789abcdef\r\n"
          << "[admin]\r\nopenids=oOp\r\n"
          << "[cluster]\r\nredis=" << (redisAddress_.empty() ? redis_.Address() : redisAddress_)
          << "\r\nkey_prefix=test:\r\n"
          << clusterExtra_;
      auto instance = std::make_unique<Instance>();
      instance->errorPath = dir_ / ("stderr" + std::to_string(i));
      instance->port = testing::SpawnQuillfern(
          {"--listen", "127.0.0.1", "--port", "0", "--settings", settings.string(), "--headless"},
          false, instance->errorPath, instance->pid, instance->out, environment_[i]);
      ASSERT_GT(instance->port, 0) << instance->ErrorLog();
      instances_[i] = std::move(instance);
    }
    ASSERT_TRUE(nginx_.Start(dir_, {instances_[0]->port, instances_[1]->port}, nextUpstream_));
  }

  // Through nginx, as HTTP/1.0 so that the body comes as it is rather than in chunks.
  static std::string AsHttp10(std::string request) {
    const size_t version = request.find(" HTTP/1.1\r\n");
    if (version != std::string::npos) request[version + 8] = '0';
    return request;
  }
  std::string Ask(const std::string& request, std::chrono::milliseconds limit = 5s) {
    testing::Client client(nginx_.port());
    client.Send(AsHttp10(request));
    return client.ReadToClose(limit);
  }
  size_t SiteRequests() const {
    return fakes_[0].site.Requests().size() + fakes_[1].site.Requests().size();
  }
  size_t ShortenerRequests() const {
    return fakes_[0].shortener.Requests().size() + fakes_[1].shortener.Requests().size();
  }
  // Waits (5 s at most) until the stand-ins have had `count` searches.
  bool SearchesReach(size_t count) const {
    for (int i = 0; i < 500 && SiteRequests() < count; ++i) std::this_thread::sleep_for(10ms);
    return SiteRequests() >= count;
  }
  // Serves `title` with one match, x9, after `delay`, on stand-in `fake` (-1: on both instances').
  // A title is searched once for every follower asking while it is searched and kept after: tests
  // that are about messages give each message a title of its own.
  void ServeTheTitle(std::chrono::milliseconds delay, const std::string& title = "星际",
                     int fake = -1) {
    for (int i = 0; i < 2; ++i) {
      if (fake == -1 || fake == i) {
        fakes_[i].ServeSitePage(UrlEncode(ToUtf8(Gbk(title))), {{"x9", title}}, delay);
      }
    }
  }

  // Searches on instance 0, which `signal` ends while they run; WeChat's next deliveries, which
  // nginx sends to the instance left, `after` the first ones. Every follower gets the movie list
  // from instance 1 on that delivery, and none is told that nothing was found.
  void ExpectTheOtherInstanceToAnswerWhen(int signal, std::chrono::milliseconds after) {
    constexpr int kSearches = 5;
    for (int i = 0; i < kSearches; ++i) {
      ServeTheTitle(60s, "星际" + std::to_string(i), 0);  // stays busy
      ServeTheTitle(200ms, "星际" + std::to_string(i), 1);
    }
    StartAll();
    std::vector<std::string> messages;
    std::vector<std::unique_ptr<testing::Client>> firsts;
    for (int i = 0; i < kSearches; ++i) {
      messages.push_back(AsHttp10(
          Post("text", Gbk("星际" + std::to_string(i)), "", "token", std::to_string(7000 + i))));
      firsts.push_back(std::make_unique<testing::Client>(instances_[0]->port));
      firsts.back()->Send(messages.back());
    }
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(SearchesReach(kSearches));
    kill(instances_[0]->pid, signal);
    std::this_thread::sleep_until(sent + after);
    std::vector<std::unique_ptr<testing::Client>> seconds;
    for (const std::string& message : messages) {
      seconds.push_back(std::make_unique<testing::Client>(instances_[1]->port));
      seconds.back()->Send(message);
    }
    for (int i = 0; i < kSearches; ++i) {
      const std::string list = "【星际" + std::to_string(i) + "】";
      // The first delivery gets no response at all: nothing built from the cut-short search.
      EXPECT_EQ(firsts[i]->ReadToClose(6s), "") << i;
      const std::string answer = BodyOf(seconds[i]->ReadToClose(5s));
      EXPECT_NE(answer.find(list), std::string::npos) << i << instances_[1]->ErrorLog();
      EXPECT_NE(answer.find("x9"), std::string::npos) << i << answer;
    }
    EXPECT_EQ(fakes_[1].site.Requests().size(), static_cast<size_t>(kSearches));
  }

  // The same message delivered again through nginx, so onto the other instance, while the first
  // delivery's search runs: both get the same answer, and the search ran once.
  void ExpectARepeatOnTheOtherInstanceToShare(std::string_view msgId,
                                              const std::string& title = "星际") {
    const std::string message = AsHttp10(Post("text", Gbk(title), "", "token", msgId));
    const size_t searches = SiteRequests();
    const size_t shortened = ShortenerRequests();
    testing::Client first(nginx_.port());
    first.Send(message);
    ASSERT_TRUE(SearchesReach(searches + 1));
    testing::Client again(nginx_.port());
    again.Send(message);
    const std::string answer = BodyOf(first.ReadToClose());
    EXPECT_NE(answer.find("关于您要观看的【" + title + "】"), std::string::npos) << answer;
    EXPECT_EQ(BodyOf(again.ReadToClose()), answer);
    EXPECT_EQ(BodyOf(Ask(message)), answer);  // kept: a third delivery gets it at once
    EXPECT_EQ(SiteRequests(), searches + 1);
    EXPECT_EQ(ShortenerRequests(), shortened + 1);
  }

  std::filesystem::path dir_;
  testing::RedisServer redis_;
  std::array<testing::MovieServiceFakes, 2> fakes_;
  testing::WeChatApiFake api_;
  std::array<std::unique_ptr<Instance>, 2> instances_;
  std::array<std::vector<std::string>, 2> environment_;  // added to each instance's
  std::string redisAddress_;                             // "": redis_'s
  std::string clusterExtra_;                             // more lines of the cluster section
  bool nextUpstream_ = false;  // nginx as the operations guide has it: a released request retried
  testing::NginxFront nginx_;
};

TEST_F(ClusterProcess, ARepeatedDeliveryOnTheOtherInstanceGetsTheFirstOnesAnswer) {
  ServeTheTitle(500ms);
  StartAll();
  ExpectARepeatOnTheOtherInstanceToShare("6054768590064713728");
  // nginx took turns: each instance had a delivery of the message, yet one searched.
  for (const auto& instance : instances_) {
    EXPECT_GE(instance->LinesWith(" text text reply "), 1u) << instance->ErrorLog();
  }
  EXPECT_NE(fakes_[0].site.Requests().size(), fakes_[1].site.Requests().size());
}

// A Token changed in the guide's order while messages flow through nginx: the new Token with the
// old as previous on both instances and a reload, then WeChat moving over. No message is lost on
// the way, and what came signed with the old Token is logged as such.
TEST_F(ClusterProcess, ATokenChangedInTheGuidesOrderLosesNoMessage) {
  StartAll();
  int answered = 0, msgId = 900;
  const auto send = [&](const char* token) {
    const std::string body =
        BodyOf(Ask(Post("text", Gbk("测试"), "", token, std::to_string(++msgId))));
    if (body.find("<MsgType><![CDATA[news]]>") != std::string::npos) ++answered;
  };
  send("token");
  send("token");
  const std::time_t until = std::time(nullptr) + 3600;
  for (int i = 0; i < 2; ++i) {
    const std::filesystem::path settings = dir_ / ("gzh" + std::to_string(i) + ".ini");
    std::string text = testing::FileText(settings);
    text.replace(text.find("Token=token\r\n"), 13, "Token=newtoken\r\n");
    std::ofstream(settings, std::ios::binary | std::ios::trunc)
        << text << "[wechat]\r\nprevious_token=token\r\nprevious_token_until=" << until << "\r\n";
    kill(instances_[i]->pid, SIGHUP);
  }
  // Reloaded once the new Token verifies on both.
  for (const auto& instance : instances_) {
    const std::string ts = testing::Timestamp();
    const std::string verification =
        "GET /?signature=" + testing::WeChatSignature({"newtoken", ts, "1"}) +
        "&echostr=E&timestamp=" + ts + "&nonce=1 HTTP/1.1\r\n\r\n";
    std::string echo;
    for (int i = 0; i < 200 && echo != "E"; ++i) {
      testing::Client client(instance->port);
      client.Send(verification);
      echo = BodyOf(client.ReadToClose());
      if (echo != "E") std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(echo, "E") << instance->ErrorLog();
  }
  for (int i = 0; i < 4; ++i) send("token");  // WeChat has not moved yet
  for (int i = 0; i < 4; ++i) send("newtoken");
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(
      instances_[0]->LinesWith(" previous Token") + instances_[1]->LinesWith(" previous Token"),
      4u);
  // A Token that was never the account's is still refused.
  EXPECT_EQ(BodyOf(Ask(Post("text", Gbk("测试"), "", "other", "999"))), "");
}

TEST_F(ClusterProcess, WithRedisStoppedBothKeepAnsweringAndShareAgainWhenItIsBack) {
  ServeTheTitle(300ms);
  ServeTheTitle(300ms, "星河");
  StartAll();
  redis_.Stop();
  const std::string welcome = ToUtf8(Gbk("欢迎关注"));
  const std::string timestamp = testing::Timestamp();
  const std::string verification =
      "GET /wx?signature=" + testing::WeChatSignature({"token", timestamp, "1234"}) +
      "&echostr=ECHO42&timestamp=" + timestamp + "&nonce=1234 HTTP/1.1\r\nHost: h\r\n\r\n";
  for (int i = 0; i < 10; ++i) {
    EXPECT_NE(BodyOf(Ask(Post("event", "", "subscribe"))).find(welcome), std::string::npos) << i;
    EXPECT_EQ(BodyOf(Ask(verification)), "ECHO42") << i;
  }
  // A search is answered too, by whichever instance it lands on.
  const std::string search = BodyOf(Ask(Post("text", Gbk("星际"), "", "token", "111")));
  EXPECT_NE(search.find(ToUtf8(Gbk("关于您要观看的【星际】"))), std::string::npos) << search;
  for (const auto& instance : instances_) {
    EXPECT_TRUE(instance->LogSays("unreachable")) << instance->ErrorLog();
  }

  ASSERT_TRUE(redis_.Start());
  for (const auto& instance : instances_) {
    EXPECT_TRUE(instance->LogSays("reachable again")) << instance->ErrorLog();
    EXPECT_EQ(instance->LinesWith("unreachable"), 1u) << instance->ErrorLog();  // said once
  }
  ExpectARepeatOnTheOtherInstanceToShare("222", "星河");
}

TEST_F(ClusterProcess, LateRepliesFromBothInstancesFetchTheTokenOnce) {
  // Each message's search outlasts WeChat's last delivery (9 s after the first, waiting 4.5 s),
  // with time to spare on a loaded machine.
  ServeTheTitle(16s);
  ServeTheTitle(16s, "星河");
  StartAll();
  const std::string m1 = AsHttp10(Post("text", Gbk("星际"), "", "token", "1001"));
  const std::string m2 = AsHttp10(Post("text", Gbk("星河"), "", "token", "1002"));
  {
    testing::Client first1(nginx_.port());  // to one instance
    first1.Send(m1);
    ASSERT_TRUE(SearchesReach(1));
    testing::Client first2(nginx_.port());  // to the other
    first2.Send(m2);
    ASSERT_TRUE(SearchesReach(2));
    std::this_thread::sleep_for(9200ms);
  }
  // The last deliveries, each onto the instance that is not searching for it.
  testing::Client last2(nginx_.port());
  last2.Send(m2);
  testing::Client last1(nginx_.port());
  last1.Send(m1);
  EXPECT_EQ(BodyOf(last2.ReadToClose(6s)), "");
  EXPECT_EQ(BodyOf(last1.ReadToClose(6s)), "");
  for (int i = 0; i < 400 && api_.Messages().size() < 2; ++i) std::this_thread::sleep_for(25ms);
  ASSERT_EQ(api_.Messages().size(), 2u);
  EXPECT_EQ(api_.TokenFetches(), 1);
  EXPECT_EQ(api_.Messages()[0].token, api_.Messages()[1].token);
  for (const auto& instance : instances_) {
    EXPECT_EQ(instance->LinesWith("not ready, no reply"), 1u) << instance->ErrorLog();
  }
  EXPECT_EQ(fakes_[0].site.Requests().size(), 1u);
  EXPECT_EQ(fakes_[1].site.Requests().size(), 1u);
}

TEST_F(ClusterProcess, AnAccountWeChatRefusesLateRepliesGetsEachAnswerOnTheFollowersNextText) {
  api_.RefuseAccount(48001);  // an unverified subscription account
  // Each search outlasts WeChat's last delivery (9 s after the first, waiting 4.5 s): 15.5 s,
  // each outside request within its own time-out.
  ServeTheTitle(10s);
  ServeTheTitle(10s, "星河");
  for (auto& fakes : fakes_) fakes.SetShortenerDelay(5500ms);
  StartAll();
  const auto on = [&](int instance, const std::string& request) {
    auto client = std::make_unique<testing::Client>(instances_[instance]->port);
    client->Send(request);
    return client;
  };
  const std::string a = Post("text", Gbk("星际"), "", "token", "1001");
  const std::string b = From(Post("text", Gbk("星河"), "", "token", "1002"), "oU2");
  const auto start = std::chrono::steady_clock::now();
  {
    auto firstA = on(0, a);
    ASSERT_TRUE(SearchesReach(1));
    std::this_thread::sleep_until(start + 2s);
    auto firstB = on(0, b);
    ASSERT_TRUE(SearchesReach(2));
    std::this_thread::sleep_until(start + 9200ms);
  }
  // A's last delivery is given up on while late replies still look possible: the empty reply,
  // and the typing indicator, which WeChat refuses for the account. B's, 2 s later on the same
  // instance, is told to write again.
  auto lastA = on(1, a);
  std::this_thread::sleep_until(start + 11200ms);
  auto lastB = on(1, b);
  EXPECT_EQ(BodyOf(lastA->ReadToClose(6s)), "");
  const std::string told = BodyOf(lastB->ReadToClose(6s));
  EXPECT_NE(told.find(ToUtf8(Gbk("正在为您查找，请稍后回复任意文字获取结果"))), std::string::npos)
      << told;
  EXPECT_EQ(api_.Typings().size(), 1u);
  // Both answers are ready 15.5 s after their first deliveries, and kept. Each follower's next
  // text, on the instance that did not work on it, gets the list; the text after it is answered
  // as ever (the test word: the news card).
  std::this_thread::sleep_until(start + 20s);
  const std::string test = Gbk("测试");
  for (const auto& [follower, title, next] :
       {std::tuple{"oU1", "星际", 3001}, std::tuple{"oU2", "星河", 3003}}) {
    SCOPED_TRACE(follower);
    const std::string picked =
        BodyOf(on(1, From(Post("text", test, "", "token", std::to_string(next)), follower))
                   ->ReadToClose(5s));
    EXPECT_NE(picked.find(ToUtf8(Gbk("【" + std::string(title) + "】"))), std::string::npos)
        << picked;
    EXPECT_NE(picked.find("x9"), std::string::npos) << picked;
    const std::string after =
        BodyOf(on(1, From(Post("text", test, "", "token", std::to_string(next + 1)), follower))
                   ->ReadToClose(5s));
    EXPECT_NE(after.find("<MsgType><![CDATA[news]]>"), std::string::npos) << after;
  }
  EXPECT_EQ(SiteRequests(), 2u);
  // After the first refusal, an instance that heard of it sends nothing: instance 0 may have
  // tried its one answer before it heard.
  EXPECT_LE(api_.Messages().size(), 1u);
  for (const auto& instance : instances_) {
    EXPECT_EQ(instance->LinesWith("oU"), 0u) << instance->ErrorLog();
  }
}

TEST_F(ClusterProcess, TheOperatorsCommandOnOneInstanceIsObeyedByBoth) {
  StartAll();
  int msgId = 4000;
  const auto on = [&](int instance, const std::string& request) {
    testing::Client client(instances_[instance]->port);
    client.Send(request);
    return BodyOf(client.ReadToClose(5s));
  };
  const auto command = [&](std::string_view utf8) {
    return on(0, From(Post("text", Gbk(utf8), "", "token", std::to_string(++msgId)), "oOp"));
  };
  // Waits (5 s at most) until instance 1's welcome reply has `utf8` in it.
  const auto welcomeOn1Becomes = [&](std::string_view utf8) {
    std::string body;
    for (int i = 0; i < 100; ++i) {
      body = on(1, Post("event", "", "subscribe"));
      if (body.find(utf8) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    ADD_FAILURE() << body;
    return false;
  };
  EXPECT_NE(command("#暂停").find("已暂停"), std::string::npos);
  EXPECT_TRUE(welcomeOn1Becomes("系统维护中"));
  EXPECT_NE(command("#欢迎 新的欢迎语").find("新的欢迎语"), std::string::npos);
  EXPECT_NE(command("#恢复").find("已恢复"), std::string::npos);
  EXPECT_TRUE(welcomeOn1Becomes("新的欢迎语"));
  // Written into instance 1's own settings file, as the window's Save writes it.
  EXPECT_NE(testing::FileText(dir_ / "gzh1.ini").find(Gbk("关注回复") + "=" + Gbk("新的欢迎语")),
            std::string::npos);
}

TEST_F(ClusterProcess, AnInstanceStoppedMidSearchLeavesItsSearchesToTheOther) {
  // WeChat's second deliveries come while the stopping instance still has its grace: they wait,
  // and are answered once it gives the searches up.
  ExpectTheOtherInstanceToAnswerWhen(SIGTERM, 2s);
  if (HasFatalFailure()) return;
  int status = -1;
  ASSERT_EQ(waitpid(instances_[0]->pid, &status, 0), instances_[0]->pid);
  instances_[0]->pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(instances_[0]->LinesWith(" text released, no response "), 5u)
      << instances_[0]->ErrorLog();
}

// Behind nginx as the operations guide has it, an instance stopped with searches in flight hands
// each over while WeChat still waits for its delivery: nginx passes it to the other instance,
// which answers it in the same exchange, within WeChat's 5 s.
TEST_F(ClusterProcess, AnInstanceStoppedWithSearchesInFlightIsAnsweredOnTheFirstDelivery) {
  constexpr int kSearches = 20;
  for (int i = 0; i < kSearches; ++i) {
    ServeTheTitle(60s, "星际" + std::to_string(i), 0);  // stays busy
    ServeTheTitle(200ms, "星际" + std::to_string(i), 1);
  }
  nextUpstream_ = true;
  StartAll();
  std::vector<std::unique_ptr<testing::Client>> deliveries;
  const auto sent = std::chrono::steady_clock::now();
  for (int i = 0; i < kSearches; ++i) {
    deliveries.push_back(std::make_unique<testing::Client>(nginx_.port()));
    // Each from a follower of its own: one follower's 20 titles would meet the limit.
    const char follower[] = {'f', static_cast<char>('a' + i), 'x', '\0'};
    deliveries.back()->Send(AsHttp10(
        From(Post("text", Gbk("星际" + std::to_string(i)), "", "token", std::to_string(8000 + i)),
             follower)));
  }
  ASSERT_TRUE(SearchesReach(kSearches));
  kill(instances_[0]->pid, SIGTERM);
  // What WeChat would still take: an answer within 5 s of its delivery, each read at once. The
  // checking builds run several times slower: there only the exchange is asked for.
#ifdef QUILLFERN_CHECKING_BUILD
  constexpr auto kWeChatWaits = 15s;
#else
  constexpr auto kWeChatWaits = 5s;
#endif
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < kSearches; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      return deliveries[i]->ReadToClose(std::chrono::duration_cast<std::chrono::milliseconds>(
          sent + kWeChatWaits - std::chrono::steady_clock::now()));
    }));
  }
  int answered = 0;
  for (int i = 0; i < kSearches; ++i) {
    if (BodyOf(answers[i].get()).find("【星际" + std::to_string(i) + "】") != std::string::npos) {
      ++answered;
    }
  }
  EXPECT_GE(answered, kSearches - 1) << instances_[0]->ErrorLog() << instances_[1]->ErrorLog();
  std::printf("answered on the first delivery: %d of %d\n", answered, kSearches);
  int status = -1;
  ASSERT_EQ(waitpid(instances_[0]->pid, &status, 0), instances_[0]->pid);
  instances_[0]->pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ClusterProcess, AnInstanceKilledMidSearchLeavesItsSearchesToTheOther) {
  // WeChat's second deliveries come 5 s after the first, when the dead instance's claims have
  // lapsed.
  ExpectTheOtherInstanceToAnswerWhen(SIGKILL, 5s);
}

TEST_F(ClusterProcess, ATitleAskedOnBothInstancesIsSearchedOnce) {
  ServeTheTitle(500ms);
  StartAll();
  const std::string list = ToUtf8(Gbk("关于您要观看的【星际】"));
  const auto ask = [&](int instance, int msgId) {
    auto client = std::make_unique<testing::Client>(instances_[instance]->port);
    client->Send(AsHttp10(Post("text", Gbk("星际"), "", "token", std::to_string(msgId))));
    return client;
  };
  // Asked on both while it is searched: the second waits for the first one's search.
  auto first = ask(0, 8001);
  ASSERT_TRUE(SearchesReach(1));
  auto second = ask(1, 8002);
  for (auto* client : {first.get(), second.get()}) {
    const std::string answer = BodyOf(client->ReadToClose(5s));
    EXPECT_NE(answer.find(list), std::string::npos) << answer;
    EXPECT_NE(answer.find("x9"), std::string::npos) << answer;
  }
  // Asked later, on either, it comes from what the search found.
  for (int instance : {1, 0}) {
    EXPECT_NE(BodyOf(ask(instance, 8003 + instance)->ReadToClose(5s)).find("x9"),
              std::string::npos);
  }
  EXPECT_EQ(SiteRequests(), 1u);
  EXPECT_EQ(ShortenerRequests(), 1u);
}

// What a new follower's title costs in Redis before its search starts: one script (the claim, the
// answer kept for the follower, the follower's limit and the title's claim together); and what
// the instances hold open to Redis after their searches: three connections each at most.
TEST_F(ClusterProcess, ANewFollowersTitleTakesOneRedisCommandBeforeItsSearch) {
  ServeTheTitle(0ms, "星际");
  ServeTheTitle(2s, "银河", 0);
  StartAll();
  // Followers named in three letters, as the request's length has it.
  const auto ask = [&](const std::string& title, std::string_view follower, int msgId) {
    auto client = std::make_unique<testing::Client>(instances_[0]->port);
    client->Send(AsHttp10(
        testing::From(Post("text", Gbk(title), "", "token", std::to_string(msgId)), follower)));
    return client;
  };
  // Another follower's title first, on each instance: the scripts are loaded, the links open.
  const std::string warm = ask("星际", "oUa", 8101)->ReadToClose(5s);
  EXPECT_NE(BodyOf(warm).find("x9"), std::string::npos) << warm << instances_[0]->ErrorLog();
  EXPECT_NE(
      BodyOf(Ask(testing::From(Post("text", Gbk("星际"), "", "token", "8102"), "oUb"))).find("x9"),
      std::string::npos);
  RedisConnection redis;
  ASSERT_TRUE(redis.Open(*ParseRedisAddress(redis_.Address())));
  // The loop's scripts run by their digest (a first one whole, once); count both.
  const auto scriptsRun = [&] {
    const std::optional<RedisValue> stats = redis.Command({"INFO", "commandstats"});
    size_t calls = 0;
    for (std::string_view name : {"cmdstat_evalsha:calls=", "cmdstat_eval:calls="}) {
      const size_t at = stats ? stats->string.find(name) : std::string::npos;
      if (at != std::string::npos) calls += std::stoul(stats->string.substr(at + name.size()));
    }
    return calls;
  };
  // What the first titles left in flight (an answer settled after it was sent) ends first: the
  // count starts from a quiet tenth of a second.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(redis.Command({"CONFIG", "RESETSTAT"}));
    std::this_thread::sleep_for(100ms);
    if (scriptsRun() == 0) break;
  }
  ASSERT_TRUE(redis.Command({"CONFIG", "RESETSTAT"}));
  const size_t searches = fakes_[0].site.Requests().size();
  auto slow = ask("银河", "oUn", 8103);
  for (int i = 0; i < 500 && fakes_[0].site.Requests().size() == searches; ++i) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_GT(fakes_[0].site.Requests().size(), searches);
  EXPECT_EQ(scriptsRun(), 1u);
  EXPECT_NE(BodyOf(slow->ReadToClose(5s)).find("x9"), std::string::npos);
  const std::optional<RedisValue> clients = redis.Command({"CLIENT", "LIST"});
  ASSERT_TRUE(clients);
  const auto lines = std::count(clients->string.begin(), clients->string.end(), '\n');
  EXPECT_LE(lines, 2 * 3 + 1) << clients->string;  // this test's own connection too
}

// Instance 1's clock `offset` seconds ("+6", "-6") away from instance 0's, as libfaketime shows it
// to the process. A message's first delivery goes to instance 0, whose search takes `search`;
// WeChat's second and third deliveries, 5 and 10 s later, to instance 1. What each of those got.
struct ClockApart {
  std::string second;
  std::string third;
};

class ClusterClocks : public ClusterProcess {
 protected:
  ClockApart Deliver(const char* offset, std::chrono::milliseconds search) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)offset, (void)search;
    return {};
#else
    const std::filesystem::path faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    EXPECT_TRUE(std::filesystem::exists(faketime)) << "faketime is not installed";
    environment_[1] = {"LD_PRELOAD=" + faketime.string(), std::string("FAKETIME=") + offset,
                       "FAKETIME_DONT_FAKE_MONOTONIC=1"};
    ServeTheTitle(search, "星际", 0);
    StartAll();
    const std::string message = AsHttp10(Post("text", Gbk("星际"), "", "token", "9001"));
    testing::Client first(instances_[0]->port);
    first.Send(message);
    const auto sent = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(sent + 5s);
    testing::Client second(instances_[1]->port);
    second.Send(message);
    std::this_thread::sleep_until(sent + 10s);
    testing::Client third(instances_[1]->port);
    third.Send(message);
    // WeChat waits 5 s for each.
    return {second.ReadToClose(100ms), third.ReadToClose(5s)};
#endif
  }
};

TEST_F(ClusterClocks, AnInstanceAheadStillWaitsForTheLastDelivery) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libfaketime cannot be loaded ahead of the sanitizer's runtime";
#endif
  // The search ends 11 s after the first delivery: the third delivery, WeChat's last, gets it.
  const ClockApart got = Deliver("+6", 11s);
  // The second is not taken for the last (it would have got the empty reply, and the answer
  // would have been lost to the follower): it is still waiting when WeChat gives up on it.
  EXPECT_EQ(got.second, "<timeout>");
  EXPECT_NE(BodyOf(got.third).find("x9"), std::string::npos) << got.third;
}

TEST_F(ClusterClocks, AnInstanceBehindStillKnowsTheLastDelivery) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "libfaketime cannot be loaded ahead of the sanitizer's runtime";
#endif
  // The search outlasts WeChat's patience: the last delivery gets the empty reply in time, so
  // the follower never sees WeChat's error prompt.
  const ClockApart got = Deliver("-6", 16s);
  EXPECT_EQ(got.second, "<timeout>");  // not the last either
  EXPECT_TRUE(got.third.starts_with("HTTP/1.1 200 OK\r\n")) << got.third;
  EXPECT_EQ(BodyOf(got.third), "");
}

// The instances share through a Redis that asks for a password, or for an ACL user (the default
// user off) whose password is in a file of its own: a repeated delivery on the other instance
// gets the first one's answer from one search, as without a password.
TEST_F(ClusterProcess, WithAPasswordOrAnAclUserARepeatOnTheOtherInstanceShares) {
  redis_.Stop();
  ASSERT_TRUE(redis_.Start({"--requirepass", "pa55word"}));
  redisAddress_ = "redis://:pa55word@127.0.0.1:" + std::to_string(redis_.port());
  ServeTheTitle(500ms);
  StartAll();
  ExpectARepeatOnTheOtherInstanceToShare("8101");

  redis_.Stop();
  ASSERT_TRUE(redis_.Start(
      {"--user", "default", "off", "--user", "qf", "on", ">p@ss", "~test:*", "&test:*", "+@all"}));
  const std::filesystem::path passwordFile = dir_ / "redis-password";
  std::ofstream(passwordFile) << "p@ss\n";
  redisAddress_ = "redis://qf@127.0.0.1:" + std::to_string(redis_.port());
  clusterExtra_ = "redis_password_file=" + passwordFile.string() + "\r\n";
  nginx_.Stop();
  StartAll();
  ExpectARepeatOnTheOtherInstanceToShare("8102", "星际");
  for (const auto& instance : instances_) {
    EXPECT_EQ(instance->LinesWith("quillfern: redis at"), 0u) << instance->ErrorLog();
  }
}

// The instances share through Redis with a password, through sentinels with one of their own. A
// SENTINEL FAILOVER in the middle of a stream of searches (about ten a second, each a new
// follower's, through nginx) leaves no follower without the list, each instance logs it in two
// lines at most, and afterwards a repeated delivery on the other instance shares the first one's
// search again.
TEST_F(ClusterProcess, ASentinelFailoverDuringSearchesAnswersEveryFollowerAndSharingResumes) {
  const std::vector<std::string> secured = {"--requirepass", "r3dis", "--masterauth", "r3dis"};
  testing::RedisServer primary;
  testing::RedisServer replica;
  ASSERT_TRUE(primary.Start(secured));
  std::vector<std::string> replicaOptions = secured;
  replicaOptions.insert(replicaOptions.end(),
                        {"--replicaof", "127.0.0.1", std::to_string(primary.port())});
  ASSERT_TRUE(replica.Start(replicaOptions));
  std::array<testing::RedisSentinel, 3> sentinels;
  std::string addresses;
  for (testing::RedisSentinel& sentinel : sentinels) {
    ASSERT_TRUE(sentinel.Start(primary.port(), "r3dis", "s3ntinel"));
    addresses += (addresses.empty() ? "" : ",") + std::string("127.0.0.1:") +
                 std::to_string(sentinel.port());
  }
  redisAddress_ = "redis-sentinel://:r3dis@" + addresses + "/mymaster";
  clusterExtra_ = "sentinel_password=s3ntinel\r\n";
  const auto askSentinel = [&](const std::vector<std::string_view>& argv) {
    RedisConnection connection;
    const RedisAuth auth("", "s3ntinel");
    return connection.Open({"127.0.0.1", sentinels[0].port(), ""}, &auth, 0)
               ? connection.Command(argv)
               : std::nullopt;
  };
  const auto roleOf = [](const testing::RedisServer& server) {
    RedisConnection connection;
    const RedisAuth auth("", "r3dis");
    if (!connection.Open({"127.0.0.1", server.port(), ""}, &auth, 0)) return std::string();
    const std::optional<RedisValue> role = connection.Command({"ROLE"});
    return role && !role->elements.empty() ? role->elements[0].string : std::string();
  };
  constexpr int kSearches = 60;
  for (int i = 0; i < kSearches; ++i) ServeTheTitle(300ms, "星际" + std::to_string(i));
  ServeTheTitle(500ms, "星际重复");
  StartAll();

  std::vector<std::unique_ptr<testing::Client>> searches;
  for (int i = 0; i < kSearches; ++i) {
    searches.push_back(std::make_unique<testing::Client>(nginx_.port()));
    searches.back()->Send(AsHttp10(
        // Followers of three letters, as long as the one From replaces.
        From(Post("text", Gbk("星际" + std::to_string(i)), "", "token", std::to_string(9100 + i)),
             std::string{'o', static_cast<char>('a' + i / 26), static_cast<char>('a' + i % 26)})));
    // Refused ("NOGOODSLAVE") until the sentinel has heard from the replica.
    if (i >= 20 && roleOf(replica) == "slave") askSentinel({"SENTINEL", "FAILOVER", "mymaster"});
    std::this_thread::sleep_for(100ms);
  }
  for (int i = 0; i < kSearches; ++i) {
    const std::string answer = BodyOf(searches[i]->ReadToClose(6s));
    EXPECT_NE(answer.find("【星际" + std::to_string(i) + "】"), std::string::npos) << i << answer;
  }
  ASSERT_EQ(roleOf(replica), "master");
  std::this_thread::sleep_for(2s);  // sharing resumes within 2 s of the promotion
  ExpectARepeatOnTheOtherInstanceToShare("9999", "星际重复");
  for (const auto& instance : instances_) {
    EXPECT_LE(instance->LinesWith("quillfern: redis at"), 2u) << instance->ErrorLog();
    EXPECT_EQ(instance->ErrorLog().find("r3dis"), std::string::npos);
  }
}

}  // namespace
}  // namespace qf
