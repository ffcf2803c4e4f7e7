// Carries out the operator's chat commands (callback/operator_command.h) and answers them:
//   #状态      a short status (app/status_report.h)
//   #搜索词 X  the search word set to X, as the window's Save writes it (the rest of the file kept)
//   #欢迎 X    the welcome text set to X, likewise
//   #暂停      every follower's message gets `pause_reply` until #恢复
//   #恢复      answering as ever
// With Redis the change is shared (cluster/operator_share.h) and every instance applies it within
// kRefreshEvery: the pause, and the texts written into its own settings file.
//
// Threads: every change (a command's, another instance's, the window's Save) is made on this
// object's own thread, one after another, so that no two writers of the settings file meet and
// no lock is held while the file or Redis is touched. Run and SaveWindow may be called from any
// other thread and wait for their change. The pause is read by any thread without a lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "app/periodic_task.h"
#include "app/settings_store.h"
#include "app/status_report.h"
#include "callback/operator_command.h"
#include "cluster/operator_share.h"

namespace qf {

class OperatorCommands {
 public:
  static constexpr std::chrono::seconds kRefreshEvery{2};

  // `store` and `share` must outlive it; `appId` names the account in the share. Starts its
  // thread, which applies what another instance changed at once and every kRefreshEvery.
  OperatorCommands(SettingsStore& store, OperatorShare& share, std::function<std::string()> appId);

  // The answer's text (code page 936). `status` gives the status for #状态.
  Text Run(const OperatorCommand& command, const std::function<StatusReport()>& status);
  // The window's Save: the three box texts written (SettingsStore::SaveSettings) between the
  // commands' changes; false when the file could not be written.
  bool SaveWindow(std::string_view token, std::string_view welcomeText,
                  std::string_view plainSearchWord);

  bool paused() const { return paused_.load(std::memory_order_acquire); }
  // Changes whenever the pause may have changed.
  std::uint64_t Version() const { return version_.load(std::memory_order_acquire); }

 private:
  // Runs `change` on this object's thread and waits for it (at once on that thread, or when the
  // thread has ended).
  void OnItsThread(std::function<void()> change);
  // On its thread: a change command's effect and answer.
  Text Change(const OperatorCommand& command);
  // On its thread: applies what another instance's command changed.
  void Refresh();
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
  long long seenVersion_ = 0;  // on its thread only: the share's version last applied or made
  PeriodicTask thread_;        // last: its runs use everything above
};

}  // namespace qf
