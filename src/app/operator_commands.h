// Carries out the operator's chat commands (callback/operator_command.h) and answers them:
//   #状态      a short status (app/status_report.h)
//   #搜索词 X  the search word set to X, as the window's Save writes it (the rest of the file kept)
//   #欢迎 X    the welcome text set to X, likewise
//   #暂停      every follower's message gets `pause_reply` until #恢复
//   #恢复      answering as ever
// With Redis the change is shared (cluster/operator_share.h) and every instance applies it within
// kRefreshEvery: the pause, and the texts written into its own settings file.
//
// Threads: Run on a worker, Refresh on the program's own thread; both may touch the file and
// Redis. The pause is read by any thread without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "app/settings_store.h"
#include "app/status_report.h"
#include "callback/operator_command.h"
#include "cluster/operator_share.h"

namespace qf {

class OperatorCommands {
 public:
  static constexpr std::chrono::seconds kRefreshEvery{2};

  // `store` and `share` must outlive it; `appId` names the account in the share.
  OperatorCommands(SettingsStore& store, OperatorShare& share, std::function<std::string()> appId)
      : store_(store), share_(share), appId_(std::move(appId)) {}

  // The answer's text (code page 936). `status` gives the status for #状态.
  Text Run(const OperatorCommand& command, const std::function<StatusReport()>& status);
  // Applies what another instance's command changed.
  void Refresh();

  bool paused() const { return paused_.load(std::memory_order_acquire); }
  // Changes whenever the pause may have changed.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  void SetPaused(bool paused);
  // Writes the texts as the window's Save does, the rest as `shown` (what the file holds now);
  // false when the file could not be written.
  bool SaveTexts(const Settings& shown, const std::optional<Text>& searchWord,
                 const std::optional<Text>& welcome);
  void Share(const std::vector<std::pair<std::string, Text>>& fields);

  SettingsStore& store_;
  OperatorShare& share_;
  const std::function<std::string()> appId_;
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> version_{0};
  std::mutex mutex_;           // one change at a time, and the version seen with it
  long long seenVersion_ = 0;  // guarded by mutex_: the share's version last applied or made
};

}  // namespace qf
