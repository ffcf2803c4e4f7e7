// A real nginx on a free loopback port in front of instances of the program, taking turns
// between them (round robin, one worker, so consecutive requests go to consecutive instances).
// It runs in the foreground as the test's child, with every file in a directory of its own.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/loopback_port.h"

namespace qf::testing {

class NginxFront {
 public:
  // Its files go in `dir`/nginx. False (and a test failure) when it does not come up. With
  // `nextUpstream`, a request an instance closes without a response goes to the next instance,
  // as the operations guide configures it; without, it gets nginx's 502.
  bool Start(const std::filesystem::path& dir, const std::vector<int>& upstreamPorts,
             bool nextUpstream = false) {
    dir_ = dir / "nginx";
    std::filesystem::create_directories(dir_);
    port_ = FreeLoopbackPort();
    std::string servers;
    for (const int port : upstreamPorts) {
      servers += "    server 127.0.0.1:" + std::to_string(port) + ";\n";
    }
    const std::string d = dir_.string();
    std::ofstream(dir_ / "nginx.conf")
        << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << d << "/nginx.pid;\n"
        << "error_log " << d << "/error.log warn;\n"
        << "events { worker_connections 1024; }\n"
        << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
        << "  client_body_temp_path " << d << "/body;\n  proxy_temp_path " << d << "/proxy;\n"
        << "  fastcgi_temp_path " << d << "/fastcgi;\n  uwsgi_temp_path " << d << "/uwsgi;\n"
        << "  scgi_temp_path " << d << "/scgi;\n"
        << "  upstream quillfern {\n"
        << servers << "  }\n"
        << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
        << "    location / {\n      proxy_pass http://quillfern;\n"
        << "      proxy_set_header X-Forwarded-For $remote_addr;\n"
        << (nextUpstream ? "      proxy_next_upstream error timeout http_502 non_idempotent;\n"
                           "      proxy_next_upstream_tries 2;\n"
                         : "      proxy_next_upstream off;\n")
        << "    }\n  }\n}\n";
    return process_.Start({"nginx", "-e", d + "/error.log", "-p", d, "-c", d + "/nginx.conf"},
                          dir_ / "output", port_);
  }

  void Stop() { process_.Kill(); }
  int port() const { return port_; }

 private:
  std::filesystem::path dir_;
  int port_ = 0;
  ChildProcess process_;
};

}  // namespace qf::testing
