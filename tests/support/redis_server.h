// A real redis-server of the test's own on a free loopback port, keeping nothing on disk. It can
// be stopped and started again on the same port.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_port.h"

namespace qf::testing {

class RedisServer {
 public:
  RedisServer() : dir_(ScratchDirectory("redis")), port_(FreeLoopbackPort()) {}
  ~RedisServer() {
    process_.Kill();
    std::filesystem::remove_all(dir_);
  }

  // False (and a test failure) when it does not come up. `extra`: more of redis-server's options
  // ("--requirepass", "secret").
  bool Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {"redis-server",
                                     "--port",
                                     std::to_string(port_),
                                     "--bind",
                                     "127.0.0.1",
                                     "--unixsocket",
                                     (dir_ / "redis.sock").string(),
                                     "--save",
                                     "",
                                     "--appendonly",
                                     "no",
                                     "--dir",
                                     dir_.string(),
                                     "--daemonize",
                                     "no",
                                     "--loglevel",
                                     "warning"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return process_.Start(argv, dir_ / "redis.log", port_);
  }
  void Stop() { process_.Kill(); }

  int port() const { return port_; }
  // As the settings file names it, over TCP or over its Unix socket.
  std::string Address() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  std::string UnixAddress() const { return "unix:" + (dir_ / "redis.sock").string(); }

 private:
  const std::filesystem::path dir_;
  const int port_;
  ChildProcess process_;
};

}  // namespace qf::testing
