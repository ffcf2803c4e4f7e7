// A real redis-sentinel of the test's own on a free loopback port, watching one primary as
// "mymaster" with quick failure detection (a primary silent for 1 s is down), its configuration in
// a directory of its own (sentinels rewrite it).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/loopback_port.h"

namespace qf::testing {

class RedisSentinel {
 public:
  RedisSentinel() : dir_(ScratchDirectory("sentinel")), port_(FreeLoopbackPort()) {}
  ~RedisSentinel() {
    process_.Kill();
    std::filesystem::remove_all(dir_);
  }

  // Watches the primary on `primaryPort` (whose password is `redisPassword`), and asks `password`
  // of its clients and of the other sentinels when that is set.
  bool Start(int primaryPort, const std::string& redisPassword, const std::string& password) {
    const std::filesystem::path config = dir_ / "sentinel.conf";
    std::ofstream(config) << "port " << port_ << "\nbind 127.0.0.1\ndir " << dir_.string()
                          << "\nsentinel monitor mymaster 127.0.0.1 " << primaryPort << " 2\n"
                          << "sentinel down-after-milliseconds mymaster 1000\n"
                          << "sentinel failover-timeout mymaster 10000\n"
                          << "sentinel parallel-syncs mymaster 1\n"
                          << (redisPassword.empty()
                                  ? ""
                                  : "sentinel auth-pass mymaster " + redisPassword + "\n")
                          << (password.empty() ? ""
                                               : "requirepass " + password +
                                                     "\nsentinel sentinel-pass " + password + "\n");
    return process_.Start({"redis-sentinel", config.string(), "--loglevel", "warning"},
                          dir_ / "sentinel.log", port_);
  }

  int port() const { return port_; }

 private:
  const std::filesystem::path dir_;
  const int port_;
  ChildProcess process_;
};

}  // namespace qf::testing
