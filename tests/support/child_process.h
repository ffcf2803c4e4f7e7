// A server the test starts as a child process (redis-server, nginx), found on the PATH, with
// its output in a file; killed when the object goes.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_port.h"

extern char** environ;

namespace qf::testing {

// A new directory under the system's temporary one, named after `kind`, this process and a count
// (each call its own), for a server's files.
inline std::filesystem::path ScratchDirectory(const std::string& kind) {
  static int count = 0;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("quillfern-" + kind + "-" + std::to_string(getpid()) + "-" + std::to_string(count++));
  std::filesystem::create_directories(dir);
  return dir;
}

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess() { Kill(); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `argv` (argv[0] looked up on the PATH) and waits, for 10 s at most, until `port`
  // accepts connections. False, and a test failure saying so, when it did not start or did not
  // listen in time.
  bool Start(std::vector<std::string> argv, const std::filesystem::path& outputPath, int port) {
    const bool started = Spawn(argv, outputPath, port);
    if (!started) {
      ADD_FAILURE() << argv[0] << " did not start on port " << port
                    << " (scripts/test installs it); its output: " << outputPath;
    }
    return started;
  }

  // Kills it at once (no goodbye to its clients) and waits for it.
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  bool Spawn(std::vector<std::string>& argv, const std::filesystem::path& outputPath, int port) {
    Kill();
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      return false;
    }
    for (int i = 0; i < 400; ++i) {
      if (Listening(port)) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  pid_t pid_ = -1;
};

}  // namespace qf::testing
