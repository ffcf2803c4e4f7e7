#include "app/endpoint_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "app/private_profile.h"
#include "redis/redis_link.h"
#include "support/gbk.h"
#include "support/redis_server.h"

namespace qf {
namespace {

using testing::Gbk;

class EndpointProgramTest : public ::testing::Test {
 protected:
  ~EndpointProgramTest() override { std::filesystem::remove(path_); }

  // The request settings once they differ from `before`, within a bounded wait.
  std::shared_ptr<const EndpointSettings> ChangedFrom(
      const std::shared_ptr<const EndpointSettings>& before) {
    for (int i = 0; i < 500; ++i) {
      std::shared_ptr<const EndpointSettings> now = program_.SettingsForRequest();
      if (now != before) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return before;
  }

  static std::string WrittenSettings() {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qf-program-" + std::to_string(getpid()) + ".ini"))
                                 .string();
    std::ofstream(path, std::ios::binary) << "[setting]\r\nToken=t\r\n"
                                          << Gbk("搜索词") << "=&#25628\r\n";
    return path;
  }

  const std::string path_ = WrittenSettings();  // before the program reads it
  EndpointProgram program_{path_};
};

// The settings are made once and handed out until something changes; each way of changing them
// must be seen, or requests keep answering with the old values.
TEST_F(EndpointProgramTest, RequestSettingsFollowEveryChange) {
  const auto first = program_.SettingsForRequest();
  EXPECT_EQ(first->dispatch.searchWord, "&#25628");
  EXPECT_EQ(program_.SettingsForRequest(), first);  // unchanged: the same settings

  // A hand edit of the search word, without a reload, is seen from the watching thread.
  ASSERT_TRUE(WriteProfileString(path_, "setting", Gbk("搜索词"), "&#25214"));
  const auto edited = ChangedFrom(first);
  EXPECT_EQ(edited->dispatch.searchWord, "&#25214");

  // The window's Save.
  ASSERT_TRUE(program_.SaveSettings("t2", Gbk("欢迎"), Gbk("找")));
  const auto saved = program_.SettingsForRequest();
  EXPECT_EQ(saved->admission.token, "t2");
  EXPECT_EQ(saved->dispatch.welcomeText, Gbk("欢迎"));

  // A reload picks up the services too.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "[wechat]\r\ncheck_signature=0\r\n";
  ASSERT_TRUE(saved->admission.checkSignature);
  ASSERT_TRUE(program_.Reload());
  EXPECT_FALSE(program_.SettingsForRequest()->admission.checkSignature);
}

// The reload, the window's Save, the operator's commands and the requests' settings, all at once,
// while WeChat refuses late replies for the account (the reload then tries them again, reading the
// services and asking Redis): none waits for another for good.
TEST(EndpointProgramAtOnce, ReloadSaveCommandsAndRequestsMeetWithoutHanging) {
  testing::RedisServer redis;
  ASSERT_TRUE(redis.Start());
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("qf-program-at-once-" + std::to_string(getpid()) + ".ini");
  std::ofstream(path, std::ios::binary)
      << "[setting]\r\nToken=t\r\n[wechat]\r\napp_id=wx1\r\napp_secret=s\r\n"
      << "[cluster]\r\nredis=" << redis.Address() << "\r\nkey_prefix=test:\r\n";
  {
    RedisConnection link;
    ASSERT_TRUE(link.Open(*ParseRedisAddress(redis.Address())));
    const long long until =
        std::chrono::duration_cast<std::chrono::milliseconds>(
            (std::chrono::system_clock::now() + std::chrono::hours(1)).time_since_epoch())
            .count();
    ASSERT_TRUE(link.Command({"SET", "test:late_replies_off:wx1",
                              "48001 account " + std::to_string(until), "PX", "600000"}));
  }
  EndpointProgram program(path.string());
  // Heard within the program's 5 s look at what other instances learnt.
  for (int i = 0; i < 300 && program.LateRepliesAvailable(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(program.LateRepliesAvailable());

  const EndpointHooks hooks = program.Hooks(nullptr);
  std::vector<std::future<void>> runs;
  const auto often = [&](std::function<void(int)> act) {
    runs.push_back(std::async(std::launch::async, [act] {
      for (int i = 0; i < 20; ++i) act(i);
    }));
  };
  often([&](int) { program.Reload(); });
  often([&](int i) { program.SaveSettings("t", Gbk("欢迎") + std::to_string(i), ""); });
  often([&](int i) {
    hooks.runCommand({OperatorCommand::Verb::kWelcome, Gbk("命令") + std::to_string(i)});
  });
  often([&](int) { program.SettingsForRequest(); });
  for (auto& run : runs) {
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "hangs";
      std::_Exit(1);  // the threads cannot be joined
    }
  }
  // Every writer's change was written whole: the file holds one of them, and reads back.
  const Text welcome = ReadProfileString(path.string(), "setting", Gbk("关注回复"));
  EXPECT_TRUE(welcome.starts_with(Gbk("欢迎")) || welcome.starts_with(Gbk("命令"))) << welcome;
  EXPECT_EQ(ReadProfileString(path.string(), "setting", "Token"), "t");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qf
