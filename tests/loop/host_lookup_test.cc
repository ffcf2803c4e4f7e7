// Host names looked up on the loop's behalf: once for everyone asking meanwhile, kept a while,
// a name not found not kept.
#include "loop/host_lookup.h"

#include <gtest/gtest.h>

#include "support/loop_thread.h"

namespace qf {
namespace {

// Answers each lookup when told to, counting them.
struct HeldResolver {
  HostLookup::Resolve Resolve() {
    return [this](const std::string& host, HostLookup::Found found) {
      asked.push_back(host);
      pending.push_back(std::move(found));
    };
  }
  void Answer(const std::vector<std::string>& addresses) {
    auto waiting = std::move(pending);
    for (auto& found : waiting) found(addresses);
  }
  std::vector<std::string> asked;
  std::vector<HostLookup::Found> pending;
};

TEST(HostLookupTest, OneLookupAnswersEveryoneAskingMeanwhileAndIsKept) {
  testing::LoopThread loop;
  HeldResolver resolver;
  HostLookup lookup(loop.io(), resolver.Resolve());
  std::vector<std::vector<std::string>> answers;
  const auto ask = [&](const std::string& host) {
    loop.Call([&] {
      lookup.Find(host, [&](const std::vector<std::string>& found) { answers.push_back(found); });
    });
  };
  for (int i = 0; i < 100; ++i) ask("search.example");
  ask("short.example");
  EXPECT_EQ(loop.Call([&] { return resolver.asked; }),
            (std::vector<std::string>{"search.example", "short.example"}));
  loop.Call([&] { resolver.Answer({"192.0.2.7"}); });
  loop.Call([] {});  // the answers go out on the loop's next turn
  EXPECT_EQ(loop.Call([&] { return answers.size(); }), 101u);
  EXPECT_EQ(loop.Call([&] { return answers.front(); }), std::vector<std::string>{"192.0.2.7"});

  // Kept: asked again, answered without a lookup.
  ask("search.example");
  loop.Call([] {});
  EXPECT_EQ(loop.Call([&] { return answers.size(); }), 102u);
  EXPECT_EQ(loop.Call([&] { return lookup.lookups(); }), 2u);
  loop.Stop();
}

TEST(HostLookupTest, ANameNotFoundIsLookedUpAgainNextTime) {
  testing::LoopThread loop;
  HeldResolver resolver;
  HostLookup lookup(loop.io(), resolver.Resolve());
  std::vector<size_t> found;
  for (int round = 0; round < 2; ++round) {
    loop.Call([&] {
      lookup.Find("gone.example", [&](const std::vector<std::string>& addresses) {
        found.push_back(addresses.size());
      });
      resolver.Answer({});
    });
    loop.Call([] {});
  }
  EXPECT_EQ(loop.Call([&] { return found; }), (std::vector<size_t>{0, 0}));
  EXPECT_EQ(loop.Call([&] { return lookup.lookups(); }), 2u);
  loop.Stop();
}

// The resolver of the program, on a name every machine has.
TEST(HostLookupTest, TheSystemsResolverFindsLocalhost) {
  testing::LoopThread loop;
  HostLookup lookup(loop.io());
  std::promise<std::vector<std::string>> answer;
  auto found = answer.get_future();
  loop.Call([&] {
    lookup.Find("localhost",
                [&](const std::vector<std::string>& addresses) { answer.set_value(addresses); });
  });
  ASSERT_EQ(found.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const std::vector<std::string> addresses = found.get();
  ASSERT_FALSE(addresses.empty());
  EXPECT_EQ(addresses.front(), "127.0.0.1");  // IPv4 first
  loop.Call([&] {});
  loop.Stop();
}

}  // namespace
}  // namespace qf
