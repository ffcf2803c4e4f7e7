// The real program started on a free loopback port with a settings file of the test's own; the
// test target defines QUILLFERN_BINARY.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/gbk.h"
#include "support/raw_client.h"

extern char** environ;

namespace qf::testing {

using namespace std::chrono_literals;

// A new directory for the running test's files: /tmp/quillfern-KIND-PID-TEST.
inline std::filesystem::path NewTestDirectory(const std::string& kind) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quillfern-" + kind + "-" + std::to_string(getpid()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::create_directories(dir);
  return dir;
}

// A file's whole content; "" when it cannot be read.
inline std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How many times `part` occurs in `text`.
inline size_t Occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Starts the program with `args` (what follows the binary's name), its standard error going to
// `errorPath`; sets `pid` and `out` (its standard output) and returns the port of its first line,
// "listening on 127.0.0.1:PORT", or 0. With the window: Qt's offscreen platform.
inline int SpawnQuillfern(const std::vector<std::string>& args, bool withWindow,
                          const std::filesystem::path& errorPath, pid_t& pid, FILE*& out,
                          const std::vector<std::string>& extraEnv = {}) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return 0;
  std::vector<std::string> argStrings = {QUILLFERN_BINARY};
  argStrings.insert(argStrings.end(), args.begin(), args.end());
  // A display named so that the program opens the window.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  if (withWindow) {
    env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.emplace_back("DISPLAY=:offscreen");
  }
  env.insert(env.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (rc != 0) {
    close(pipeFds[0]);
    return 0;
  }
  out = fdopen(pipeFds[0], "r");
  pollfd p{pipeFds[0], POLLIN, 0};
  if (poll(&p, 1, 10000) <= 0) return 0;
  char line[128] = {};
  if (fgets(line, sizeof line, out) == nullptr) return 0;
  int port = 0;
  std::sscanf(line, "listening on 127.0.0.1:%d", &port);
  return port;
}

// After SpawnQuillfern with "--admin ADDR:0": the admin port from the program's next line, or 0.
// The program prints it right after the first line or exits, so the read does not hang; it may
// already sit in the stream's buffer, so it is read without polling the descriptor.
inline int ReadAdminPort(FILE* out) {
  char line[128] = {};
  if (out == nullptr || fgets(line, sizeof line, out) == nullptr) return 0;
  int port = 0;
  std::sscanf(line, "admin on 127.0.0.1:%d", &port);
  return port;
}

class QuillfernProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = NewTestDirectory("test");
    settingsPath_ = (dir_ / "gzh.ini").string();
    WriteSettings("token", Gbk("欢迎关注"), "");
  }

  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ != nullptr) fclose(out_);
    std::filesystem::remove_all(dir_);
  }

  // The setting section, then `more` (further sections, in code page 936) as it stands.
  void WriteSettings(std::string_view token, std::string_view welcome, std::string_view word,
                     std::string_view more = "") {
    std::ofstream(settingsPath_, std::ios::binary | std::ios::trunc)
        << "[setting]\r\nToken=" << token << "\r\n"
        << Gbk("关注回复") << "=" << welcome << "\r\n"
        << Gbk("搜索词") << "=" << word << "\r\n"
        << more;
  }

  // Starts the program; returns the port it listens on, or 0.
  int Start(std::vector<std::string> extra = {}) {
    if (out_ != nullptr) fclose(out_);
    out_ = nullptr;
    std::vector<std::string> args = {"--listen", "127.0.0.1",  "--port",
                                     "0",        "--settings", settingsPath_};
    if (!withWindow_) args.push_back("--headless");
    args.insert(args.end(), extra.begin(), extra.end());
    return SpawnQuillfern(args, withWindow_, dir_ / "stderr", pid_, out_);
  }

  // Waits (bounded) for the program to exit; its status, or -1.
  int WaitForExit() {
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

  // After Start with "--admin ADDR:0": the admin port, or 0 (see ReadAdminPort).
  int AdminPort() { return ReadAdminPort(out_); }

  // What the program has written to standard error so far.
  std::string ErrorLog() const { return FileText(dir_ / "stderr"); }

  // How many times `part` occurs in the log.
  size_t LinesWith(std::string_view part) const { return Occurrences(ErrorLog(), part); }
  // Waits (`limit` at most) until the log has `count` lines with `part`.
  bool LogReaches(std::string_view part, size_t count, std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (LinesWith(part) < count && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return LinesWith(part) >= count;
  }

  std::string Ask(int port, std::string_view request) {
    Client client(port);
    client.Send(request);
    return client.ReadToClose();
  }

  std::filesystem::path dir_;
  std::string settingsPath_;
  bool withWindow_ = false;  // Start opens the console window (offscreen) instead of --headless
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

}  // namespace qf::testing
