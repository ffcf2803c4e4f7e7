// What the outage log says, kept as lines for tests to count, and a command of an asynchronous
// link asked from off its loop.
#pragma once

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "redis/redis_async_link.h"
#include "redis/redis_outage_log.h"
#include "support/loop_thread.h"

namespace qf::testing {

inline std::string LineOf(RedisOutageLog::Said said, std::string_view why) {
  switch (said) {
    case RedisOutageLog::Said::kUnreachable:
      return "unreachable (" + std::string(why) + ")";
    case RedisOutageLog::Said::kRefusingWrites:
      return "refusing writes (" + std::string(why) + ")";
    case RedisOutageLog::Said::kRefusedPassword:
      return "refused the password (" + std::string(why) + ")";
    case RedisOutageLog::Said::kReachableAgain:
      return "reachable again";
    case RedisOutageLog::Said::kAcceptingWritesAgain:
      return "accepting writes again";
  }
  return "";
}

// The outage log's lines, kept.
struct LogLines {
  size_t With(std::string_view part) {
    std::lock_guard lock(mutex);
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
      return line.find(part) != std::string::npos;
    }));
  }
  RedisOutageLog::Report Report() {
    return [this](RedisOutageLog::Said said, std::string_view why) {
      std::lock_guard lock(mutex);
      lines.push_back(LineOf(said, why));
    };
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

// A command's reply, waited for off the loop.
inline std::optional<RedisValue> Ask(testing::LoopThread& loop, RedisAsyncLink& link,
                                     std::vector<std::string> argv) {
  auto promise = std::make_shared<std::promise<std::optional<RedisValue>>>();
  auto reply = promise->get_future();
  asio::post(loop.io(), [&link, argv = std::move(argv), promise] {
    link.Command(
        argv, [promise](std::optional<RedisValue> value) { promise->set_value(std::move(value)); });
  });
  return reply.get();
}

}  // namespace qf::testing
