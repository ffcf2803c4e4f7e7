/*
 * Applies the operator's commands and the window's Save to the stored settings, and keeps them in
 * step with other instances. Text changes are posted to the task thread and waited for. That is
 * the same thread whose periodic Refresh applies the shared operator state, so these writes do not
 * overlap with Refresh while that thread runs. Each stored change is also shared, and its version
 * is marked as seen. Pause is an atomic flag whose flips raise a version counter.
 */
#include "app/operator_commands.h"

#include <future>

#include "text/code_page.h"

namespace qf {

// Refresh runs at once on construction and then every kRefreshEvery.
OperatorCommands::OperatorCommands(SettingsStore& store, OperatorShare& share,
                                   std::function<std::string()> appId)
    : store_(store),
      share_(share),
      appId_(std::move(appId)),
      thread_(
          kRefreshEvery, [this] { Refresh(); }, PeriodicTask::FirstRun::kAtOnce) {}

void OperatorCommands::OnItsThread(std::function<void()> change) {
  // Already on the task thread: the change runs directly, since posting it and waiting would never
  // finish.
  if (thread_.OnItsThread()) return change();
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference holds because the caller blocks on the future until the job has run; an
  // exception from the change is rethrown in the caller by get().
  std::function<void()> job = [&change, &done] {
    try {
      change();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  };
  if (!thread_.Post(job)) return change();  // the thread has ended: nobody else writes now
  finished.get();
}

Text OperatorCommands::Run(const OperatorCommand& command,
                           const std::function<StatusReport()>& status) {
  // Status changes nothing and is built on the caller's thread, not on the task thread.
  if (command.verb == OperatorCommand::Verb::kStatus) return FromUtf8(StatusText(status()));
  Text answer;
  OnItsThread([&] { answer = Change(command); });
  return answer;
}

bool OperatorCommands::SaveWindow(std::string_view token, std::string_view welcomeText,
                                  std::string_view plainSearchWord) {
  bool saved = false;
  OnItsThread([&] { saved = store_.SaveSettings(token, welcomeText, plainSearchWord); });
  return saved;
}

Text OperatorCommands::Change(const OperatorCommand& command) {
  using Verb = OperatorCommand::Verb;
  switch (command.verb) {
    case Verb::kStatus:
      break;  // changes nothing: answered by Run
    case Verb::kSearchWord: {
      // A search word that begins a command is refused, and nothing is written or shared.
      if (StartsACommand(command.argument)) {
        return FromUtf8("搜索词未改：“") + command.argument + FromUtf8("”是命令的开头");
      }
      if (!SaveTexts(store_.ShowStoredSettings(), command.argument, std::nullopt)) {
        return FromUtf8("设置文件写入失败");
      }
      Share({{"search_word", command.argument}});
      return command.argument.empty() ? FromUtf8("搜索词已清空")
                                      : FromUtf8("搜索词已设为：") + command.argument;
    }
    case Verb::kWelcome: {
      // Every new follower would get the empty reply: the welcome stays as it was.
      if (command.argument.empty()) return FromUtf8("欢迎语未改：欢迎语不能为空");
      if (!SaveTexts(store_.ShowStoredSettings(), std::nullopt, command.argument)) {
        return FromUtf8("设置文件写入失败");
      }
      Share({{"welcome", command.argument}});
      // What was written, read back: the text new followers will get.
      return FromUtf8("欢迎语已设为：") + store_.Snapshot().welcomeText;
    }
    case Verb::kPause:
    case Verb::kResume: {
      const bool pause = command.verb == Verb::kPause;
      SetPaused(pause);
      Share({{"paused", pause ? "1" : "0"}});
      return FromUtf8(pause ? "已暂停：所有消息将收到维护提示，发送#恢复继续" : "已恢复");
    }
  }
  return Text();
}

void OperatorCommands::Refresh() {
  const std::optional<OperatorState> state = share_.Load(appId_());
  if (!state) return;
  // Versions already seen are skipped, including those this instance stored itself.
  if (state->version <= seenVersion_) return;
  seenVersion_ = state->version;
  SetPaused(state->paused);
  const Settings shown = store_.ShowStoredSettings();
  // Only texts that differ from the stored ones are written, so an unchanged shared state causes
  // no file write.
  const bool wordChanged = state->searchWord && *state->searchWord != shown.searchWord;
  const bool welcomeChanged = state->welcome && *state->welcome != shown.welcomeText;
  if (wordChanged || welcomeChanged) {
    SaveTexts(shown, wordChanged ? state->searchWord : std::nullopt,
              welcomeChanged ? state->welcome : std::nullopt);
  }
}

void OperatorCommands::SetPaused(bool paused) {
  // The version rises only when the flag actually flips: pausing twice raises it once.
  if (paused_.exchange(paused, std::memory_order_acq_rel) != paused) {
    version_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool OperatorCommands::SaveTexts(const Settings& shown, const std::optional<Text>& searchWord,
                                 const std::optional<Text>& welcome) {
  // A field left as nullopt keeps its stored value, and the token is written back as stored.
  return store_.SaveSettings(shown.token, welcome.value_or(shown.welcomeText),
                             searchWord.value_or(shown.searchWord));
}

void OperatorCommands::Share(const std::vector<std::pair<std::string, Text>>& fields) {
  // This instance has applied its own change: the version it makes is seen already.
  if (const std::optional<long long> version = share_.Store(appId_(), fields)) {
    seenVersion_ = std::max(seenVersion_, *version);
  }
}

}  // namespace qf
