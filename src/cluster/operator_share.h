// What the operator changed by chat command (callback/operator_command.h), shared by the
// instances of one account so that every instance obeys: the pause, and the search word and
// welcome text last set. Each change raises a version; an instance applies what it has not seen.
//
// LocalOperatorShare is for one process: nothing to share. RedisOperatorShare keeps the hash
// `<prefix>operator:<AppID>` (fields `version`, `paused`, `search_word`, `welcome`; the texts in
// code page 936 as the settings file holds them), with no expiry: a pause lasts until #恢复.
// Any thread; the Redis one blocks for at most the link's time-out per call, so it is called from
// workers and the program's own threads only. While Redis cannot be reached, nothing is shared.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "redis/redis_link.h"
#include "text/text.h"

namespace qf {

struct OperatorState {
  long long version = 0;
  bool paused = false;
  std::optional<Text> searchWord;  // as typed (not stored references)
  std::optional<Text> welcome;
};

class OperatorShare {
 public:
  virtual ~OperatorShare() = default;
  // The shared state; nothing when none is kept or it cannot be read.
  virtual std::optional<OperatorState> Load(const std::string& appId) = 0;
  // Sets `fields` ("paused" "0"/"1", "search_word", "welcome") and raises the version: the new
  // version, or nothing when it could not be stored.
  virtual std::optional<long long> Store(
      const std::string& appId, const std::vector<std::pair<std::string, Text>>& fields) = 0;
};

class LocalOperatorShare : public OperatorShare {
 public:
  std::optional<OperatorState> Load(const std::string&) override { return std::nullopt; }
  std::optional<long long> Store(const std::string&,
                                 const std::vector<std::pair<std::string, Text>>&) override {
    return std::nullopt;
  }
};

class RedisOperatorShare : public OperatorShare {
 public:
  // `link` must outlive it.
  RedisOperatorShare(RedisLink& link, std::string keyPrefix)
      : link_(link), prefix_(std::move(keyPrefix)) {}

  std::optional<OperatorState> Load(const std::string& appId) override;
  std::optional<long long> Store(const std::string& appId,
                                 const std::vector<std::pair<std::string, Text>>& fields) override;

 private:
  RedisLink& link_;
  const std::string prefix_;
};

}  // namespace qf
