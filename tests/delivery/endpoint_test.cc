// The endpoint in this process, with stand-in searches that the test holds back: answers that
// need no service are given at once, those that do are given by a worker, and both together
// respect the bound on requests handled at once; followers asking one title share one search,
// and what it found is given from the cache.
#include "delivery/endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "fakes/scripted_ledger.h"
#include "support/gbk.h"
#include "support/raw_client.h"
#include "text/code_page.h"

namespace qf {
namespace {

using namespace std::chrono_literals;
using testing::BodyOf;
using testing::Client;
using testing::Gbk;
using testing::Post;

// Finds one line for every title, once the test lets it; gives up when its budget is abandoned.
class HeldSearches : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text& title, CallBudget& budget) override {
    ++started_;
    std::unique_lock lock(mutex_);
    // Looks at the budget every few milliseconds, as a transfer under it would be cut at once.
    while (!open_ && !budget.abandoned()) released_.wait_for(lock, 2ms);
    if (!open_) ++abandoned_;
    return open_ ? "link for " + title : Text();
  }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override {
    ++lookups;
    return Text();
  }

  std::atomic<int> lookups{0};

  void Release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  int started() const { return started_; }
  int abandoned() {
    std::lock_guard lock(mutex_);
    return abandoned_;
  }
  bool WaitForStarted(int n) {
    for (int i = 0; i < 500 && started_ < n; ++i) std::this_thread::sleep_for(2ms);
    return started_ == n;
  }

 private:
  std::atomic<int> started_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  int abandoned_ = 0;  // guarded by mutex_
};

// A service whose client fails in a way nobody planned for.
class BrokenSearches : public MessageActions {
 public:
  std::optional<Text> SearchSite(const Text&, CallBudget&) override {
    throw std::runtime_error("broken");
  }
  std::optional<Text> SearchCatalogue(const Text&, CallBudget&) override { return Text(); }
  Text LookUpCoupon(const Text&, CallBudget&) override { throw std::bad_alloc(); }
};

// Answers each title as the test says, site and catalogue apart (nullopt: that service fails),
// and counts the searches.
class ScriptedSearches : public MessageActions {
 public:
  struct Script {
    std::optional<Text> site;
    std::optional<Text> catalogue;
  };
  void Set(const Text& title, Script script) {
    std::lock_guard lock(mutex_);
    scripts_[title] = std::move(script);
  }
  std::optional<Text> SearchSite(const Text& title, CallBudget&) override {
    ++sites;
    std::lock_guard lock(mutex_);
    return scripts_[title].site;
  }
  std::optional<Text> SearchCatalogue(const Text& title, CallBudget&) override {
    std::lock_guard lock(mutex_);
    return scripts_[title].catalogue;
  }
  Text LookUpCoupon(const Text&, CallBudget&) override { return Text(); }

  std::atomic<int> sites{0};

 private:
  std::mutex mutex_;
  std::map<Text, Script> scripts_;  // guarded by mutex_
};

class RecordedEvents : public EndpointObserver {
 public:
  void OnSearchCache(SearchCacheResult result) override {
    std::lock_guard lock(mutex);
    cache[std::string(NameOf(result))]++;
  }
  std::map<std::string, int> Cache() {
    std::lock_guard lock(mutex);
    return cache;
  }
  void OnRawRequest(std::string_view) override { ++requests; }
  void OnMessage(const Text& content) override {
    std::lock_guard lock(mutex);
    messages.push_back(content);
  }
  void OnRepeatedDelivery(RepeatedDeliveryEnd end) override {
    std::lock_guard lock(mutex);
    repeated.push_back(std::string(NameOf(end)));
  }
  std::vector<std::string> Repeated() {
    std::lock_guard lock(mutex);
    return repeated;
  }
  void OnLateReply(LateReplyEnd end) override {
    std::lock_guard lock(mutex);
    late.push_back(std::string(NameOf(end)));
  }
  std::vector<std::string> LateEnds() {
    std::lock_guard lock(mutex);
    return late;
  }
  // Waits a little for `n` late-reply events.
  std::vector<std::string> LateEnds(size_t n) {
    for (int i = 0; i < 400 && LateEnds().size() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return LateEnds();
  }
  std::atomic<int> requests{0};
  std::mutex mutex;
  std::vector<Text> messages;
  std::map<std::string, int> cache;  // by result
  std::vector<std::string> repeated;
  std::vector<std::string> late;  // what became of answers that missed the last delivery
};

// The movie search as coroutines on the loop: each site search waits 300 ms on a timer there,
// holding no thread; counts how many wait at once.
class TimedLoopSearches : public LoopSearches {
 public:
  asio::awaitable<std::optional<Text>> SearchSiteOnLoop(const Text& title, CallBudget&) override {
    const int now = ++running;
    if (now > peak) peak = now;
    asio::steady_timer timer(co_await asio::this_coro::executor, 300ms);
    co_await timer.async_wait(asio::use_awaitable);
    --running;
    ++done;
    co_return "loop link for " + title;
  }
  asio::awaitable<std::optional<Text>> SearchCatalogueOnLoop(const Text&, CallBudget&) override {
    co_return Text();
  }
  int running = 0;  // the loop's thread only
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
};

class EndpointTest : public ::testing::Test {
 protected:
  void Start(size_t workers, MessageActions* actions = nullptr) {
    EndpointOptions options;
    options.listenAddress = "127.0.0.1";
    options.port = 0;
    options.workers = workers;
    Start(options, actions);
  }
  void Start(const EndpointOptions& options, MessageActions* actions = nullptr) {
    EndpointHooks hooks;
    hooks.settingsForRequest = [this] {
      return std::make_shared<const EndpointSettings>(
          EndpointSettings{.admission = {.token = "token"},
                           .dispatch = {.welcomeText = Gbk("欢迎"),
                                        .searchWord = Gbk("搜"),
                                        .newsPictureUrl = "http://pic.example/p.jpg",
                                        .keywordChars = 40},
                           .cache = cache_,
                           .limits = {followerPerMinute_, Gbk("太频繁")},
                           .late = {.on = lateReplies_, .pendingReply = pendingReply_}});
    };
    hooks.actions = actions != nullptr ? actions : &searches_;
    hooks.loopSearches = loopSearches_;
    hooks.observer = hooksObserver_ != nullptr ? hooksObserver_ : &events_;
    hooks.makeLedger = makeLedger_;
    hooks.sendLate = [this](const InboundMessage& m, const Answer& answer, CallBudget&) {
      std::lock_guard lock(lateMutex_);
      late_.push_back(m.fromUserName + " " + answer.content);
      return lateSend_;
    };
    hooks.sendTyping = [this](const InboundMessage& m, CallBudget&) {
      std::lock_guard lock(lateMutex_);
      typing_.push_back(m.fromUserName);
    };
    endpoint_ = std::make_unique<Endpoint>(options, hooks);
    ASSERT_FALSE(endpoint_->Start());
  }
  // WeChat's timing, shortened: a delivery 100 ms after the first is the last, and waits 300 ms.
  static EndpointOptions Quick() {
    EndpointOptions options;
    options.listenAddress = "127.0.0.1";
    options.port = 0;
    options.workers = 4;
    options.lastDeliveryAfter = 100ms;
    options.lastDeliveryWait = 300ms;
    return options;
  }
  // Delivers a search on `first`, then once more late enough to count as WeChat's last delivery
  // while the search is still held; what that last delivery got.
  std::string DeliverFirstAndLast(Client& first) {
    const std::string message = Post("text", Gbk("搜星际穿越"), "", "token", "1001");
    first.Send(message);
    EXPECT_TRUE(searches_.WaitForStarted(1));
    std::this_thread::sleep_for(150ms);
    Client last(endpoint_->Port());
    last.Send(message);
    return last.ReadToClose(3s);
  }
  std::vector<std::string> Late() {
    std::lock_guard lock(lateMutex_);
    return late_;
  }
  std::vector<std::string> Typing() {
    std::lock_guard lock(lateMutex_);
    return typing_;
  }
  void TearDown() override {
    searches_.Release();
    if (endpoint_) endpoint_->Stop(2s);
  }

  HeldSearches searches_;
  LoopSearches* loopSearches_ = nullptr;  // searches on the loop, instead of searches_ on workers
  RecordedEvents events_;
  std::function<std::unique_ptr<DeliveryLedger>(asio::io_context&, std::string_view)> makeLedger_;
  bool lateReplies_ = false;
  LateSend lateSend_ = LateSend::kSent;        // what WeChat makes of every late reply
  EndpointObserver* hooksObserver_ = nullptr;  // instead of events_
  Text pendingReply_;
  unsigned followerPerMinute_ = 0;
  SearchCacheSettings cache_{600s, 60s, 3600s, 10000};
  std::mutex lateMutex_;
  std::vector<std::string> late_;    // guarded by lateMutex_
  std::vector<std::string> typing_;  // guarded by lateMutex_: whom the typing indicator showed to
  std::unique_ptr<Endpoint> endpoint_;
};

TEST_F(EndpointTest, SearchesAreAnsweredByWorkersAndReportedOnce) {
  Start(4);
  Client search(endpoint_->Port());
  search.Send(Post("text", Gbk("搜星际穿越")));
  ASSERT_TRUE(searches_.WaitForStarted(1));
  // While the search waits on its service, a subscribe is answered at once.
  Client subscribe(endpoint_->Port());
  subscribe.Send(Post("event", "", "subscribe"));
  EXPECT_NE(BodyOf(subscribe.ReadToClose(2s)).find(ToUtf8(Gbk("欢迎"))), std::string::npos);

  searches_.Release();
  EXPECT_NE(BodyOf(search.ReadToClose()).find(ToUtf8("link for " + Gbk("星际穿越"))),
            std::string::npos);
  EXPECT_EQ(events_.requests, 2);
  std::lock_guard lock(events_.mutex);
  EXPECT_EQ(events_.messages, (std::vector<Text>{Gbk("搜星际穿越"), "subscribe"}));
}

// Searches that wait on the loop: at most `workers` at once, the rest in their turn, every one
// answered, and none on a worker.
TEST_F(EndpointTest, SearchesOnTheLoopTakeTurnsWithinTheBound) {
  TimedLoopSearches onLoop;
  loopSearches_ = &onLoop;
  Start(2);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(std::make_unique<Client>(endpoint_->Port()));
    clients.back()->Send(Post("text", Gbk("搜片") + std::to_string(i)));
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_NE(BodyOf(clients[i]->ReadToClose(5s))
                  .find("loop link for " + ToUtf8(Gbk("片")) + std::to_string(i)),
              std::string::npos)
        << i;
  }
  EXPECT_EQ(onLoop.done, 6);
  EXPECT_EQ(onLoop.peak, 2);
  EXPECT_EQ(searches_.started(), 0);  // no worker searched
}

TEST_F(EndpointTest, AnswersWithoutServicesNeverWaitBehindServiceWork) {
  Start(1);
  Client search(endpoint_->Port());
  search.Send(Post("text", Gbk("搜星际穿越")));
  ASSERT_TRUE(searches_.WaitForStarted(1));
  Client queued(endpoint_->Port());
  queued.Send(Post("text", Gbk("搜盗梦空间")));  // waits for the only worker
  // Verification and subscribe need no worker: they are answered while the worker is busy.
  Client subscribe(endpoint_->Port());
  subscribe.Send(Post("event", "", "subscribe"));
  EXPECT_NE(BodyOf(subscribe.ReadToClose(2s)).find(ToUtf8(Gbk("欢迎"))), std::string::npos);
  Client verification(endpoint_->Port());
  verification.Send("GET /?signature=x&echostr=E&timestamp=1&nonce=2 HTTP/1.1\r\n\r\n");
  EXPECT_EQ(BodyOf(verification.ReadToClose(2s)), "");  // answered, no echo for a bad signature
  EXPECT_EQ(searches_.started(), 1);

  searches_.Release();
  EXPECT_NE(BodyOf(search.ReadToClose()).find(ToUtf8("link for")), std::string::npos);
  EXPECT_NE(BodyOf(queued.ReadToClose()).find(ToUtf8("link for")), std::string::npos);
}

TEST_F(EndpointTest, WhileTheSharedLedgerIsSlowEveryOtherRequestIsAnswered) {
  // Holds every claim until the test lets it go, as a Redis far away would.
  testing::ScriptedLedger* ledger = nullptr;
  asio::io_context* loop = nullptr;
  makeLedger_ = [&ledger, &loop](asio::io_context& io,
                                 std::string_view space) -> std::unique_ptr<DeliveryLedger> {
    if (!space.empty()) return nullptr;  // titles: searched in this process
    auto made = std::make_unique<testing::ScriptedLedger>(true);
    ledger = made.get();
    loop = &io;
    return made;
  };
  Start(4);
  Client search(endpoint_->Port());
  search.Send(Post("text", Gbk("搜星际穿越"), "", "token", "1001"));
  for (int i = 0; i < 500 && ledger->claimsMade == 0; ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(ledger->claimsMade, 1);
  // The claim is out and not answered: the I/O thread answers the rest meanwhile.
  Client subscribe(endpoint_->Port());
  subscribe.Send(Post("event", "", "subscribe"));
  EXPECT_NE(BodyOf(subscribe.ReadToClose(2s)).find(ToUtf8(Gbk("欢迎"))), std::string::npos);
  Client verification(endpoint_->Port());
  verification.Send("GET /?signature=x&echostr=E&timestamp=1&nonce=2 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(verification.ReadToClose(2s).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(searches_.started(), 0);  // the work waits for the claim

  ledger->LetClaimsGo(*loop);
  ASSERT_TRUE(searches_.WaitForStarted(1));
  searches_.Release();
  EXPECT_NE(BodyOf(search.ReadToClose()).find(ToUtf8("link for")), std::string::npos);
}

TEST_F(EndpointTest, AFollowerOverTheLimitIsToldOnceAndSpendsNoService) {
  followerPerMinute_ = 2;
  Start(4);
  searches_.Release();
  const auto ask = [this](const std::string& request) {
    Client client(endpoint_->Port());
    client.Send(request);
    return BodyOf(client.ReadToClose(2s));
  };
  const std::string first = Post("text", Gbk("搜星际穿越"), "", "token", "1001");
  const std::string found = ask(first);
  EXPECT_NE(found.find(ToUtf8("link for")), std::string::npos);
  EXPECT_EQ(ask(first), found);  // a repeated delivery is not counted again
  EXPECT_NE(ask(Post("text", Gbk("搜盗梦空间"), "", "token", "1002")).find(ToUtf8("link for")),
            std::string::npos);
  EXPECT_NE(ask(Post("text", Gbk("搜泰坦尼克"), "", "token", "1003")).find(ToUtf8(Gbk("太频繁"))),
            std::string::npos);
  EXPECT_EQ(ask(Post("text", Gbk("搜阿凡达"), "", "token", "1004")), "");
  EXPECT_EQ(ask(Post("text", Gbk("复制￥AbCdEfGhIjK￥打开"), "", "token", "1005")), "");
  EXPECT_EQ(searches_.lookups, 0);  // a coupon lookup is limited as a search is
  // What needs no service is never limited.
  EXPECT_NE(ask(Post("event", "", "subscribe")).find(ToUtf8(Gbk("欢迎"))), std::string::npos);
  EXPECT_NE(ask(Post("text", Gbk("测试"), "", "token", "1006")).find("<MsgType><![CDATA[news]]>"),
            std::string::npos);
  EXPECT_EQ(searches_.started(), 2);
}

TEST_F(EndpointTest, AFailingAnswerGetsNoReplyAndTheEndpointGoesOn) {
  cache_.found = 0s;  // each message worked on by itself
  BrokenSearches broken;
  Start(1, &broken);
  for (const char* content : {"搜星际穿越", "复制￥AbCdEfGhIjK￥打开"}) {
    Client client(endpoint_->Port());
    client.Send(Post("text", Gbk(content)));
    EXPECT_EQ(BodyOf(client.ReadToClose(2s)), "") << content;
  }
  // The one worker slot is free again.
  Client subscribe(endpoint_->Port());
  subscribe.Send(Post("event", "", "subscribe"));
  EXPECT_NE(BodyOf(subscribe.ReadToClose(2s)).find(ToUtf8(Gbk("欢迎"))), std::string::npos);
}

TEST_F(EndpointTest, RepeatedDeliveriesShareTheFirstOnesWork) {
  Start(Quick());
  const std::string message = Post("text", Gbk("搜星际穿越"), "", "token", "1001");
  Client first(endpoint_->Port());
  first.Send(message);
  ASSERT_TRUE(searches_.WaitForStarted(1));
  Client second(endpoint_->Port());
  second.Send(message);
  std::this_thread::sleep_for(50ms);
  searches_.Release();
  const std::string answer = BodyOf(first.ReadToClose());
  EXPECT_NE(answer.find(ToUtf8("link for " + Gbk("星际穿越"))), std::string::npos);
  EXPECT_EQ(BodyOf(second.ReadToClose()), answer);
  // A delivery after the answer gets it at once; another message is worked on.
  Client third(endpoint_->Port());
  third.Send(message);
  EXPECT_EQ(BodyOf(third.ReadToClose(2s)), answer);
  Client other(endpoint_->Port());
  other.Send(Post("text", Gbk("搜盗梦空间"), "", "token", "1002"));
  EXPECT_NE(BodyOf(other.ReadToClose(2s)).find(ToUtf8("link for " + Gbk("盗梦空间"))),
            std::string::npos);
  EXPECT_EQ(searches_.started(), 2);
  // The second and third deliveries, each once, when they got the answer.
  EXPECT_EQ(events_.Repeated(), (std::vector<std::string>{"joined", "joined"}));
}

TEST_F(EndpointTest, TheLastDeliveryGetsTheEmptyReplyInTimeAndTheAnswerGoesLate) {
  lateReplies_ = true;
  Start(Quick());
  Client first(endpoint_->Port());
  const std::string given = DeliverFirstAndLast(first);
  EXPECT_TRUE(given.starts_with("HTTP/1.1 200 OK\r\n")) << given;
  EXPECT_EQ(BodyOf(given), "");
  EXPECT_TRUE(Late().empty());
  // Meanwhile the follower sees that an answer is coming.
  for (int i = 0; i < 200 && Typing().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(Typing(), (std::vector<std::string>{"oU1"}));
  searches_.Release();
  first.ReadToClose();
  for (int i = 0; i < 200 && Late().empty(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(Late().size(), 1u);
  // The reply's text alone, as a customer-service message carries it.
  EXPECT_EQ(Late()[0], "oU1 " +
                           Gbk("关于您要观看的【星际穿越】为您找到了以下记录，请点击查看：\r\n") +
                           "link for " + Gbk("星际穿越"));
  EXPECT_EQ(searches_.abandoned(), 0);
  // The last delivery counts once, as not ready: it never got the answer.
  EXPECT_EQ(events_.Repeated(), (std::vector<std::string>{"not ready"}));
}

TEST_F(EndpointTest, WithoutLateRepliesTheWorkStopsWhenTheLastDeliveryIsGivenUp) {
  // With the cache on, a title's search runs on for the cache and other followers.
  cache_.found = 0s;
  Start(Quick());
  Client first(endpoint_->Port());
  EXPECT_EQ(BodyOf(DeliverFirstAndLast(first)), "");
  for (int i = 0; i < 200 && searches_.abandoned() == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(searches_.abandoned(), 1);
  EXPECT_TRUE(Late().empty());
  EXPECT_TRUE(Typing().empty());  // no answer is coming: no indicator
}

// The follower's next text: its reply's body as UTF-8, the searches started meanwhile unchanged.
TEST_F(EndpointTest, WithoutLateRepliesTheLastDeliveryIsToldToWriteAgainAndTheNextTextGetsIt) {
  pendingReply_ = Gbk("稍后回复任意文字");
  Start(Quick());
  Client first(endpoint_->Port());
  const std::string given = DeliverFirstAndLast(first);
  EXPECT_NE(BodyOf(given).find(ToUtf8(Gbk("稍后回复任意文字"))), std::string::npos) << given;
  searches_.Release();
  first.ReadToClose();
  EXPECT_EQ(events_.LateEnds(1), (std::vector<std::string>{"kept"}));
  // Counted once, as not ready, just after its reply left.
  EXPECT_EQ(events_.Repeated(), (std::vector<std::string>{"not ready"}));
  EXPECT_EQ(searches_.abandoned(), 0);  // the work went on for the follower
  // The next text, whatever it says (here the test word, which needs no service), gets the
  // answer instead; the one after it is answered as ever.
  const std::string list =
      ToUtf8(Gbk("【星际穿越】为您找到了以下记录，请点击查看：\r\nlink for 星际穿越"));
  for (const char* id : {"1002", "1003"}) {
    Client next(endpoint_->Port());
    next.Send(Post("text", Gbk("测试"), "", "token", id));
    const std::string body = BodyOf(next.ReadToClose(2s));
    EXPECT_EQ(body.find(list) != std::string::npos, id == std::string("1002")) << body;
    EXPECT_EQ(body.find("<MsgType><![CDATA[news]]>") != std::string::npos,
              id == std::string("1003"))
        << body;
  }
  EXPECT_EQ(searches_.started(), 1);
  EXPECT_EQ(events_.LateEnds(), (std::vector<std::string>{"kept", "picked up"}));
  EXPECT_TRUE(Late().empty());
}

TEST_F(EndpointTest, ATextSentWhileTheKeptAnswerIsWorkedOnWaitsForItAndStartsNothing) {
  pendingReply_ = Gbk("稍后回复");
  Start(Quick());
  Client first(endpoint_->Port());
  EXPECT_NE(BodyOf(DeliverFirstAndLast(first)).find(ToUtf8(Gbk("稍后回复"))), std::string::npos);
  Client next(endpoint_->Port());
  next.Send(Post("text", Gbk("搜盗梦空间"), "", "token", "1002"));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(searches_.started(), 1);
  searches_.Release();
  const std::string body = BodyOf(next.ReadToClose(2s));
  EXPECT_NE(body.find(ToUtf8("link for " + Gbk("星际穿越"))), std::string::npos) << body;
  EXPECT_EQ(searches_.started(), 1);
  EXPECT_EQ(events_.LateEnds(2), (std::vector<std::string>{"kept", "picked up"}));
}

TEST_F(EndpointTest, AnAnswerWeChatWillNotTakeLateIsKeptForTheNextTextOrDropped) {
  lateReplies_ = true;
  lateSend_ = LateSend::kUnavailable;  // WeChat refuses late replies for the account
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending);
    pendingReply_ = pending ? Gbk("稍后回复") : Text();
    HeldSearches searches;
    RecordedEvents events;
    hooksObserver_ = &events;
    Start(Quick(), &searches);
    const std::string message = Post("text", Gbk("搜星际穿越"), "", "token", "1001");
    Client first(endpoint_->Port());
    first.Send(message);
    ASSERT_TRUE(searches.WaitForStarted(1));
    std::this_thread::sleep_for(150ms);
    // Late replies were on when the last delivery was given up: the empty reply.
    Client last(endpoint_->Port());
    last.Send(message);
    EXPECT_EQ(BodyOf(last.ReadToClose(3s)), "");
    searches.Release();
    first.ReadToClose();
    EXPECT_EQ(events.LateEnds(1), (std::vector<std::string>{pending ? "kept" : "failed"}));
    Client next(endpoint_->Port());
    next.Send(Post("text", Gbk("测试"), "", "token", "1002"));
    const std::string body = BodyOf(next.ReadToClose(2s));
    EXPECT_EQ(body.find(ToUtf8("link for " + Gbk("星际穿越"))) != std::string::npos, pending)
        << body;
    endpoint_->Stop(2s);
    endpoint_.reset();
  }
}

TEST_F(EndpointTest, FollowersAskingOneTitleShareOneSearchAndLaterOnesAreAnsweredFromTheCache) {
  Start(Quick());
  constexpr int kFollowers = 30;
  const std::string title = Gbk("星际穿越");
  std::vector<std::unique_ptr<Client>> asking;
  for (int i = 0; i < kFollowers; ++i) {
    asking.push_back(std::make_unique<Client>(endpoint_->Port()));
    asking.back()->Send(Post("text", Gbk("搜") + title, "", "token", std::to_string(2000 + i)));
    if (i == 0) {
      ASSERT_TRUE(searches_.WaitForStarted(1));
    }
  }
  std::this_thread::sleep_for(100ms);  // time for a second search, were one to start
  EXPECT_EQ(searches_.started(), 1);
  searches_.Release();
  for (int i = 0; i < kFollowers; ++i) {
    EXPECT_NE(BodyOf(asking[i]->ReadToClose(2s)).find(ToUtf8("link for " + title)),
              std::string::npos)
        << i;
  }
  Client later(endpoint_->Port());
  later.Send(Post("text", Gbk("搜") + title, "", "token", "2999"));
  EXPECT_NE(BodyOf(later.ReadToClose(2s)).find(ToUtf8("link for " + title)), std::string::npos);
  EXPECT_EQ(searches_.started(), 1);
  EXPECT_EQ(events_.Cache(),
            (std::map<std::string, int>{{"miss", 1}, {"joined", kFollowers - 1}, {"hit", 1}}));
}

TEST_F(EndpointTest, NothingFoundIsKeptAFailureIsNotAndTheLastListStandsInForOne) {
  cache_.found = 1s;
  ScriptedSearches searches;
  Start(4, &searches);
  int msgId = 3000;
  const auto ask = [&](const char* title) {
    Client client(endpoint_->Port());
    client.Send(Post("text", Gbk(std::string("搜") + title), "", "token", std::to_string(++msgId)));
    return BodyOf(client.ReadToClose(2s));
  };
  const std::string heading = "】" + ToUtf8(Gbk("为您找到了以下记录，请点击查看：")) + "\r\n]]>";
  struct Case {
    const char* title;
    ScriptedSearches::Script script;
    int searches;  // for two followers asking one after the other
  };
  const Case cases[] = {
      {"找到", {Gbk("LIST-A"), std::nullopt}, 1},
      {"没有", {Text(), Text()}, 1},              // both say nothing: kept
      {"站坏", {std::nullopt, Text()}, 2},        // nothing known: asked again
      {"全坏", {std::nullopt, std::nullopt}, 2},  // likewise
      {"目录", {Text(), Gbk("LIST-C")}, 1},       // the catalogue's list is kept too
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    searches.Set(Gbk(c.title), c.script);
    const int before = searches.sites;
    const std::string first = ask(c.title);
    EXPECT_EQ(ask(c.title), first);
    EXPECT_EQ(searches.sites - before, c.searches);
  }
  // Past found_seconds the title is searched again; with both services failing, the list found
  // last is given rather than nothing.
  std::this_thread::sleep_for(1100ms);
  searches.Set(Gbk("找到"), {std::nullopt, std::nullopt});
  EXPECT_NE(ask("找到").find("LIST-A"), std::string::npos);
  EXPECT_EQ(events_.Cache()["stale"], 1);
  // A failure for a title never found is the heading alone.
  EXPECT_NE(ask("全坏").find(heading), std::string::npos);
}

}  // namespace
}  // namespace qf
