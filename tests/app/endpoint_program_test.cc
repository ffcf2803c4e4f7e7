#include "app/endpoint_program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/private_profile.h"
#include "support/gbk.h"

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
  EXPECT_EQ(first->searchWord, "&#25628");
  EXPECT_EQ(program_.SettingsForRequest(), first);  // unchanged: the same settings

  // A hand edit of the search word, without a reload, is seen from the watching thread.
  ASSERT_TRUE(WriteProfileString(path_, "setting", Gbk("搜索词"), "&#25214"));
  const auto edited = ChangedFrom(first);
  EXPECT_EQ(edited->searchWord, "&#25214");

  // The window's Save.
  ASSERT_TRUE(program_.store().SaveSettings("t2", Gbk("欢迎"), Gbk("找")));
  const auto saved = program_.SettingsForRequest();
  EXPECT_EQ(saved->token, "t2");
  EXPECT_EQ(saved->welcomeText, Gbk("欢迎"));

  // A reload picks up the services too.
  std::ofstream(path_, std::ios::binary | std::ios::app) << "[wechat]\r\ncheck_signature=0\r\n";
  ASSERT_TRUE(saved->checkSignature);
  ASSERT_TRUE(program_.Reload());
  EXPECT_FALSE(program_.SettingsForRequest()->checkSignature);
}

}  // namespace
}  // namespace qf
