/*
 * Keeps WeChat's callback address ranges current and shares them among instances through
 * CallbackListShare. Refresh first adopts a newer list that another instance stored. It fetches
 * from /cgi-bin/getcallbackip only when the held list is stale, no recent failure is still waiting
 * out kRetryAfter, and this instance wins the shared turn; a fetched list is stored for the others
 * and swapped in. Current hands out a shared_ptr to an immutable list that is swapped under the
 * mutex. The stored form is the fetch time in Unix seconds on the first line, then one range per
 * line.
 */
#include "app/callback_address_list.h"

#include <charconv>
#include <cstdio>
#include <thread>

namespace qf {
namespace {

std::chrono::seconds::rep SecondsOf(std::chrono::seconds span) { return span.count(); }

}  // namespace

CallbackAddressList::CallbackAddressList(std::function<ServiceSettings()> settings, WeChatApi& api,
                                         Transport& transport, CallbackListShare& share,
                                         std::function<std::time_t()> now)
    : settings_(std::move(settings)),
      api_(api),
      transport_(transport),
      share_(share),
      now_(std::move(now)) {}

void CallbackAddressList::Stop() { stopping_.Cancel(); }

std::shared_ptr<const CallbackAddresses> CallbackAddressList::Current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

void CallbackAddressList::Refresh() {
  const ServiceSettings settings = settings_();
  // Without the app's keys, or while stopping, nothing is read or fetched and the held list stays
  // as it is.
  if (!WeChatApi::HasKeys(settings) || stopping_.cancelled()) return;
  const std::string& appId = settings.Get("app_id");
  const std::time_t now = now_();
  std::shared_ptr<const CallbackAddresses> current = Current();
  if (const std::optional<std::string> shared = share_.Load(appId)) {
    std::optional<CallbackAddresses> list = Decode(*shared);
    // Only a strictly later fetch time replaces the held list, so the same stored list seen again
    // is left alone.
    if (list && (!current || list->fetchedAt > current->fetchedAt)) {
      Replace(*list);
      current = Current();
    }
  }
  // A list younger than kRefreshEvery is kept as it is. After a failure, lastFailure_ holds
  // retries back until kRetryAfter has passed; 0 means there was no failure.
  const bool fresh = current && now - current->fetchedAt < SecondsOf(kRefreshEvery);
  const bool waiting = lastFailure_ != 0 && now - lastFailure_ < SecondsOf(kRetryAfter);
  if (fresh || waiting) return;
  // The turn is held for kTurnHeld, so only one instance fetches in that span.
  if (!share_.TakeTurn(appId, kTurnHeld)) {
    // Another instance is fetching: without a list of its own this one takes that one as soon
    // as it is there, rather than at the next check.
    if (!current) WaitForOthers(appId);
    return;
  }
  std::optional<CallbackAddresses> fetched = Fetch(settings);
  if (!fetched) {
    // A failed fetch keeps the old list, if there is one.
    lastFailure_ = now;
    return;
  }
  lastFailure_ = 0;
  // The list is stored for the other instances before it is swapped in here, in the form Decode
  // reads back.
  share_.Store(appId, Encode(*fetched));
  Replace(std::move(*fetched));
}

void CallbackAddressList::WaitForOthers(const std::string& appId) {
  const auto until = std::chrono::steady_clock::now() + kTurnHeld;
  // This polls every kLookAgainEvery until kTurnHeld has passed or Stop is called, and adopts the
  // first list that decodes; otherwise the list stays empty until the next Refresh.
  while (!stopping_.cancelled() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(kLookAgainEvery);
    if (const std::optional<std::string> shared = share_.Load(appId)) {
      if (std::optional<CallbackAddresses> list = Decode(*shared)) return Replace(*list);
    }
  }
}

std::optional<CallbackAddresses> CallbackAddressList::Fetch(const ServiceSettings& settings) {
  const CallContext call{&transport_, &stopping_, "wechat_api", settings.VerifyTls()};
  const WeChatApi::Json answer =
      api_.Call(settings, call, "/cgi-bin/getcallbackip", std::nullopt, "callback addresses");
  // The answer must be an object with an "ip_list" array. Entries that are not strings are
  // skipped, and strings that do not parse are only counted.
  const auto list = answer.is_object() ? answer.find("ip_list") : answer.end();
  if (!answer.is_object() || list == answer.end() || !list->is_array()) return std::nullopt;
  std::vector<std::string> entries;
  for (const auto& entry : *list) {
    if (entry.is_string()) entries.push_back(entry.get<std::string>());
  }
  std::vector<std::string> rejected;
  // fetchedAt comes from now_() after the call, not from the time Refresh read.
  CallbackAddresses fetched{AddressRanges::Parse(entries, &rejected), now_()};
  if (!rejected.empty()) {
    std::fprintf(stderr,
                 "quillfern: callback addresses: %zu entries are no IPv4 address or range\n",
                 rejected.size());
  }
  if (fetched.ranges.empty()) return std::nullopt;  // an empty list would shut everyone out
  return fetched;
}

void CallbackAddressList::Replace(CallbackAddresses list) {
  auto shared = std::make_shared<const CallbackAddresses>(std::move(list));
  std::lock_guard lock(mutex_);
  current_ = std::move(shared);
  // version_ goes up by one on each replacement.
  version_.fetch_add(1, std::memory_order_release);
}

std::string CallbackAddressList::Encode(const CallbackAddresses& list) {
  std::string text = std::to_string(list.fetchedAt);
  for (const std::string& entry : list.ranges.Describe()) text += "\n" + entry;
  return text;
}

std::optional<CallbackAddresses> CallbackAddressList::Decode(const std::string& text) {
  const size_t firstLine = text.find('\n');
  const std::string_view stamp = std::string_view(text).substr(0, firstLine);
  long long fetchedAt = 0;
  const auto [end, error] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), fetchedAt);
  // A newline after the stamp is required: a stamp alone, or a first line that is not all digits,
  // is refused.
  if (error != std::errc() || end != stamp.data() + stamp.size() ||
      firstLine == std::string::npos) {
    return std::nullopt;
  }
  std::vector<std::string> entries;
  std::string_view rest = std::string_view(text).substr(firstLine + 1);
  // A trailing newline ends the loop without adding an empty entry.
  while (!rest.empty()) {
    const size_t newline = rest.find('\n');
    entries.emplace_back(rest.substr(0, newline));
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  CallbackAddresses list{AddressRanges::Parse(entries), static_cast<std::time_t>(fetchedAt)};
  // An empty range list is refused here, as it is in Fetch.
  if (list.ranges.empty()) return std::nullopt;
  return list;
}

}  // namespace qf
