#include "app/operator_commands.h"

#include "text/code_page.h"

namespace qf {

Text OperatorCommands::Run(const OperatorCommand& command,
                           const std::function<StatusReport()>& status) {
  using Verb = OperatorCommand::Verb;
  switch (command.verb) {
    case Verb::kStatus:
      return FromUtf8(StatusText(status()));
    case Verb::kSearchWord: {
      std::lock_guard lock(mutex_);
      if (!SaveTexts(store_.ShowStoredSettings(), command.argument, std::nullopt)) {
        return FromUtf8("设置文件写入失败");
      }
      Share({{"search_word", command.argument}});
      return command.argument.empty() ? FromUtf8("搜索词已清空")
                                      : FromUtf8("搜索词已设为：") + command.argument;
    }
    case Verb::kWelcome: {
      std::lock_guard lock(mutex_);
      if (!SaveTexts(store_.ShowStoredSettings(), std::nullopt, command.argument)) {
        return FromUtf8("设置文件写入失败");
      }
      Share({{"welcome", command.argument}});
      return FromUtf8("欢迎语已设为：") + command.argument;
    }
    case Verb::kPause:
    case Verb::kResume: {
      const bool pause = command.verb == Verb::kPause;
      std::lock_guard lock(mutex_);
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
  std::lock_guard lock(mutex_);
  if (state->version <= seenVersion_) return;
  seenVersion_ = state->version;
  SetPaused(state->paused);
  const Settings shown = store_.ShowStoredSettings();
  const bool wordChanged = state->searchWord && *state->searchWord != shown.searchWord;
  const bool welcomeChanged = state->welcome && *state->welcome != shown.welcomeText;
  if (wordChanged || welcomeChanged) {
    SaveTexts(shown, wordChanged ? state->searchWord : std::nullopt,
              welcomeChanged ? state->welcome : std::nullopt);
  }
}

void OperatorCommands::SetPaused(bool paused) {
  if (paused_.exchange(paused, std::memory_order_acq_rel) != paused) {
    version_.fetch_add(1, std::memory_order_acq_rel);
  }
}

bool OperatorCommands::SaveTexts(const Settings& shown, const std::optional<Text>& searchWord,
                                 const std::optional<Text>& welcome) {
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
