/*
 * Assembles the endpoint's program around one settings file. It reads the file once and builds the
 * store, the services, the transport, the shared Redis state, the WeChat API, late replies, the
 * callback list and the operator from it. It then starts periodic tasks that reload the search
 * word, refresh the callback list and refresh late replies. Services and account keys live behind
 * servicesMutex_; they are copied out and swapped whole by Reload. Each request gets a const
 * EndpointSettings, rebuilt only when one of five version counters has moved. Report and
 * AlertState gather views for the status page and metrics, and Hooks hands the endpoint closures
 * back into these parts.
 */
#include "app/endpoint_program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "callback/safe_mode.h"
#include "text/char_refs.h"
#include "text/code_page.h"

namespace qf {
namespace {

// What the status page and the health check say of Redis.
std::string RedisStateWord(const SharedState::RedisState& redis) {
  // An empty `where` means no Redis is configured and gives no word; no trouble gives "shared".
  if (redis.where.empty()) return "";
  if (!redis.trouble) return "shared";
  switch (*redis.trouble) {
    case RedisOutageLog::Trouble::kUnreachable:
      return "unreachable";
    case RedisOutageLog::Trouble::kRefusingWrites:
      return "refusing writes";
    case RedisOutageLog::Trouble::kRefusedPassword:
      return "refused the password";
  }
  // Reached only for a value outside the three cases listed.
  return "";
}

// One stderr line with the keys joined by ", "; nothing at all when there are none.
void WarnAboutPlaceholders(const ServiceSettings& services) {
  const auto keys = services.Placeholders();
  if (keys.empty()) return;
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "" : ", ") + key;
  std::fprintf(stderr, "quillfern: warning: services still on placeholders: %s\n", list.c_str());
}

// Any other text, including an empty or misspelled one, means kLog.
CallbackIpCheck CallbackIpCheckOf(const std::string& text) {
  if (text == "off") return CallbackIpCheck::kOff;
  if (text == "enforce") return CallbackIpCheck::kEnforce;
  return CallbackIpCheck::kLog;
}

// How soon a hand edit of the search word is seen.
constexpr std::chrono::milliseconds kSearchWordCheckInterval{500};
// How often the callback list looks whether it is due, or whether another instance fetched it.
constexpr std::chrono::minutes kCallbackListCheckInterval{1};
// How soon an instance hears that WeChat refused another instance's late reply for the account.
constexpr std::chrono::seconds kLateReplyCheckInterval{5};

// The file holds the account's keys: its owner (the service) and group (the operators) may read
// it, nobody else.
void WarnIfOthersMayRead(const std::string& settingsPath) {
  struct stat status {};
  // A failed stat, such as a missing file, stays silent, and so does a file without the
  // others-read bit.
  if (::stat(settingsPath.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0) return;
  std::fprintf(stderr,
               "quillfern: warning: the settings file %s may be read by every user of this "
               "machine (mode %04o), and it holds the account's keys: chmod 600 (or 640) it\n",
               settingsPath.c_str(), static_cast<unsigned>(status.st_mode & 07777));
}

// Which keys came from systemd's credentials (their names: a key is never printed).
std::string Listed(const std::vector<std::string>& names) {
  // Joins the names with ", ", such as "a, b"; an empty list gives an empty string, which the
  // callers take to mean there is nothing to say.
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  return listed;
}

void SayCredentials(const ServiceSettings& services) {
  if (const std::string taken = Listed(services.fromCredentials()); !taken.empty()) {
    std::fprintf(stderr, "quillfern: from systemd's credentials: %s\n", taken.c_str());
  }
  if (const std::string empty = Listed(services.emptyCredentials()); !empty.empty()) {
    std::fprintf(stderr,
                 "quillfern: warning: systemd's credentials %s begin with an empty line: no "
                 "value, the settings file's stands\n",
                 empty.c_str());
  }
}

// A value past the reader's limit reads back cut (stored files rely on the cut): said, with its
// key and never its value, at start and on each reload.
void WarnAboutCutValues(const ProfileFile& file) {
  if (const std::string cut = Listed(file.CutValues()); !cut.empty()) {
    std::fprintf(stderr, "quillfern: warning: longer than %zu bytes, read cut to that length: %s\n",
                 kProfileValueLimit, cut.c_str());
  }
}

void WarnWithoutToken(const Settings& settings) {
  // Called only from the constructor, so a Token that a Reload removes is not warned about.
  if (!settings.token.empty()) return;
  std::fputs(
      "quillfern: warning: no Token is set: every request gets the empty reply until one is\n",
      stderr);
}

}  // namespace

// Reads the file once and delegates, so the services and the store are built from the same
// contents.
EndpointProgram::EndpointProgram(const std::string& settingsPath, ProgramObserver* observer)
    : EndpointProgram(settingsPath, observer, ProfileFile::Read(settingsPath)) {}

EndpointProgram::EndpointProgram(const std::string& settingsPath, ProgramObserver* observer,
                                 const ProfileFile& file)
    : settingsPath_(settingsPath),
      store_(settingsPath),
      services_(ServiceSettings::Load(file)),
      transport_([observer](std::string_view service, TransferOutcome outcome, long status,
                            double seconds) {
        // The observer is captured by value and checked on every call, so a null observer just
        // drops the outcomes.
        if (observer != nullptr) {
          observer->OnOutsideRequest({service, OutsideOutcomeOf(outcome, status), seconds});
        }
      }),
      actions_([this] { return Services(); }, guarded_),
      shared_({services_.Get("redis"), services_.Get("key_prefix"),
               services_.Get("redis_password_file"), services_.Get("sentinel_password"),
               std::ranges::count(services_.fromCredentials(), "redis_password") > 0},
              [observer](std::string_view where, RedisOutageLog::Said said, std::string_view why) {
                // Redis health reports are dropped the same way when there is no observer.
                if (observer != nullptr) observer->OnRedisHealth(where, said, why);
              }),
      wechat_(shared_.tokens()),
      lateReplies_([this] { return Services(); }, wechat_, guarded_, &shared_.lateReplies()),
      callbackList_([this] { return Services(); }, wechat_, guarded_, shared_.callbackLists()),
      operator_(store_, shared_.operatorChanges(), [this] { return Services().Get("app_id"); }),
      watches_({{kSearchWordCheckInterval, [this] { store_.ReloadSearchWord(); }},
                {kCallbackListCheckInterval, [this] { callbackList_.Refresh(); },
                 PeriodicTask::FirstRun::kAtOnce},
                {kLateReplyCheckInterval, [this] { lateReplies_.Refresh(); }}}) {
  // The store is loaded from the ProfileFile already read rather than from a second read of the
  // file.
  store_.LoadSettings(file);
  // Held as Unix seconds; Report reads it with load().
  settingsReadAt_ = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  WarnAboutPlaceholders(services_);
  WarnWithoutToken(store_.Snapshot());
  WarnAboutCutValues(file);
  WarnIfOthersMayRead(settingsPath_);
  SayCredentials(services_);
  // The account keys are derived from services_ after it has been loaded.
  keys_ = AccountKeysOf(services_);
}

// Stopping first ends a callback-list fetch in progress, and makes any later Refresh do nothing
// while the members are destroyed.
EndpointProgram::~EndpointProgram() { callbackList_.Stop(); }

// Returns nothing before the first successful fetch, so callers can tell "not fetched yet" from a
// fetched list.
std::optional<std::vector<std::string>> EndpointProgram::CallbackIps() const {
  const std::shared_ptr<const CallbackAddresses> list = callbackList_.Current();
  if (!list) return std::nullopt;
  return list->ranges.Describe();
}

// The age is set only once a list exists: a list fetched 3600 seconds ago gives 3600. redisShared
// is set only when Redis is configured, and is true when there is no trouble.
ProgramMetrics::ProgramState EndpointProgram::AlertState() const {
  ProgramMetrics::ProgramState state;
  state.tokenSet = TokenSet();
  if (const std::shared_ptr<const CallbackAddresses> list = callbackList_.Current()) {
    state.callbackIpsAgeSeconds = static_cast<double>(std::time(nullptr) - list->fetchedAt);
  }
  const SharedState::RedisState redis = shared_.redisState();
  if (!redis.where.empty()) state.redisShared = !redis.trouble;
  return state;
}

LoopTransfers::Limits EndpointProgram::TransferLimits() const {
  // Read from a fresh copy of the services, so a Reload's value applies from the next call on.
  return {static_cast<long>(Services().Count("connections_per_host"))};
}

CallContext EndpointProgram::Call(std::string_view key) {
  // VerifyTls is read now, so a later Reload does not change a context already made.
  return {&guarded_, nullptr, key, Services().VerifyTls()};
}

ServiceSettings EndpointProgram::Services() const {
  // A copy taken under the lock, so callers get a consistent set even while Reload swaps it.
  std::lock_guard lock(servicesMutex_);
  return services_;
}

bool EndpointProgram::Reload(std::string* why) {
  const ProfileFile file = ProfileFile::Read(settingsPath_);
  // A file that cannot be read returns false with nothing changed. `why` is filled only when
  // given, from the file's errno.
  if (!file.Usable()) {
    // Not read whole: everything stays as it was.
    if (why != nullptr) {
      *why = "cannot read " + settingsPath_ + ": " + std::strerror(file.error());
    }
    return false;
  }
  ServiceSettings services = ServiceSettings::Load(file);
  AccountKeySettings keys = AccountKeysOf(services);
  // The keys before the Token: a request answered in between finds the previous Token accepted
  // while the old one is still current, never the new Token without the old one beside it.
  {
    std::lock_guard lock(servicesMutex_);
    services_ = std::move(services);
    keys_ = std::move(keys);
    // The bump happens inside the lock with release order, so a reader that loads the new version
    // with acquire also sees the new services.
    servicesVersion_.fetch_add(1, std::memory_order_release);
  }
  store_.LoadSettings(file);
  settingsReadAt_ = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  WarnAboutCutValues(file);
  // After the lock: it reads the services again, and may ask Redis.
  lateReplies_.SettingsReloaded();
  // Re-reads the Redis password from the file named by the services just loaded.
  shared_.ReloadPassword(Services().Get("redis_password_file"));
  // The transport picks up a changed connections_per_host.
  transport_.SetLimits(TransferLimits());
  return true;
}

bool EndpointProgram::SaveSettings(std::string_view token, std::string_view welcomeText,
                                   std::string_view plainSearchWord) {
  return operator_.SaveWindow(token, welcomeText, plainSearchWord);
}

std::string EndpointProgram::LateRepliesWhyNot(const ServiceSettings& services) {
  // Reasons are checked in order and the first one found is returned: keys missing, then the flag,
  // then a current off period. An empty result means late replies are on.
  if (!WeChatApi::HasKeys(services)) return "app_id and app_secret are not set";
  if (services.Get("late_replies") == "0") return "late_replies=0";
  if (const auto off = lateReplies_.state().OffAt(LateReplyState::Clock::now())) {
    return DescribeOff(*off);
  }
  return "";
}

StatusReport EndpointProgram::Report() {
  StatusReport report;
  report.now = std::chrono::system_clock::now();
  report.settingsFile = settingsPath_;
  report.readAt = std::chrono::system_clock::from_time_t(settingsReadAt_.load());
  const Settings settings = store_.Snapshot();
  // Late replies count as on only when LateRepliesWhyNot gives no reason.
  report.tokenSet = !settings.token.empty();
  // Stored as numeric references by the window's Save, or as typed into the file by hand.
  const bool references = settings.searchWord.find("&#") != Text::npos;
  // Decoded only when "&#" appears; any other search word passes through unchanged.
  report.searchWord =
      ToUtf8(references ? DecodeCharRefs(settings.searchWord) : settings.searchWord);
  report.welcome = ToUtf8(settings.welcomeText);
  const ServiceSettings services = Services();
  std::time_t previousUntil = 0;
  {
    // keys_ is swapped by Reload, so its time is read under the same lock.
    std::lock_guard lock(servicesMutex_);
    previousUntil = keys_.previousUntil;
  }
  // Set only while the time is still ahead. With previousUntil 0, meaning no previous Token, the
  // epoch is past and the field stays unset.
  if (std::chrono::system_clock::from_time_t(previousUntil) > report.now) {
    report.previousTokenUntil = std::chrono::system_clock::from_time_t(previousUntil);
  }
  report.placeholders = services.Placeholders();
  report.keywords = services.keywords().size();
  report.menuKeys = services.menu().size();
  report.lateRepliesWhyNot = LateRepliesWhyNot(services);
  report.lateRepliesOn = report.lateRepliesWhyNot.empty();
  report.paused = operator_.paused();
  // The wording depends only on whether a Redis address is set.
  report.titlesScope = services.Get("redis").empty()
                           ? "Counted by this instance."
                           : "Counted by this instance alone: each instance behind the proxy "
                             "shows the titles it answered.";
  const SharedState::RedisState redis = shared_.redisState();
  report.redisWhere = redis.where;
  report.redisState = RedisStateWord(redis);
  // Count and fetch time are filled only once a list has been fetched.
  if (const std::shared_ptr<const CallbackAddresses> list = callbackList_.Current()) {
    report.callbackIpCount = list->ranges.size();
    report.callbackIpsFetchedAt = std::chrono::system_clock::from_time_t(list->fetchedAt);
  }
  return report;
}

std::string EndpointProgram::RedisNote() const {
  const SharedState::RedisState redis = shared_.redisState();
  // Empty without trouble, which includes running without Redis. Unreachable gives "redis
  // unreachable: this instance goes on alone".
  if (!redis.trouble) return "";
  return "redis " + RedisStateWord(redis) + ": this instance goes on alone";
}

bool EndpointProgram::LateRepliesAvailable() { return LateRepliesWhyNot(Services()).empty(); }

std::shared_ptr<const EndpointSettings> EndpointProgram::SettingsForRequest() {
  // Read before the settings are made, so that what is made is at least as new as them.
  const std::array<std::uint64_t, 5> versions = {
      store_.Version(), servicesVersion_.load(std::memory_order_acquire), callbackList_.Version(),
      lateReplies_.state().Version(), operator_.Version()};
  {
    std::lock_guard lock(requestSettingsMutex_);
    // std::array compares element by element: when all five versions match, the same shared object
    // is returned to every caller.
    if (versions == requestSettingsVersions_) return requestSettings_;
  }
  // Made outside the lock: making them reads what other locks guard. Two requests that meet here
  // both make them; whichever is kept, a version behind is made again by the next request.
  std::shared_ptr<const EndpointSettings> made = MakeSettingsForRequest();
  std::lock_guard lock(requestSettingsMutex_);
  requestSettings_ = made;
  requestSettingsVersions_ = versions;
  return made;
}

std::shared_ptr<const EndpointSettings> EndpointProgram::MakeSettingsForRequest() {
  // Everything read here is copied first, so the settings made are not torn by a concurrent
  // Reload.
  const Settings settings = store_.Snapshot();
  ServiceSettings services;
  AccountKeySettings keys;
  {
    std::lock_guard lock(servicesMutex_);
    services = services_;
    keys = keys_;
  }
  // Wraps a service count as seconds for the fields that take durations.
  const auto seconds = [&](ServiceKeyName key) {
    return std::chrono::seconds(services.Count(key));
  };
  auto made = std::make_shared<EndpointSettings>();
  made->admission = {settings.token,
                     keys.aesKey,
                     services.Get("app_id"),
                     services.CheckSignature(),
                     seconds("max_clock_skew"),
                     CallbackIpCheckOf(services.Get("callback_ips")),
                     callbackList_.Current(),
                     AddressRanges::ParseList(services.Get("trusted_proxies")),
                     keys.previousToken,
                     keys.previousAesKey,
                     keys.previousUntil};
  made->dispatch = {settings.welcomeText,
                    settings.searchWord,
                    services.Get("news_picture"),
                    static_cast<size_t>(services.Count("keyword_chars")),
                    OperatorIdsOf(services.Get("openids")),
                    operator_.paused(),
                    services.Get("pause_reply"),
                    services.Get("other_reply"),
                    services.keywords(),
                    services.menu()};
  made->cache = {seconds("found_seconds"), seconds("not_found_seconds"), seconds("stale_seconds"),
                 static_cast<size_t>(services.Count("titles"))};
  made->limits = {static_cast<unsigned>(services.Count("follower_per_minute")),
                  services.Get("limit_reply")};
  // offUntil starts empty and is filled below only while late replies are off at this moment.
  made->late = {LateReplies::Enabled(services), {}, services.Get("pending_reply")};
  if (const auto off = lateReplies_.state().OffAt(LateReplyState::Clock::now())) {
    made->late.offUntil = off->until;
  }
  return made;
}

EndpointHooks EndpointProgram::Hooks(EndpointObserver* observer) {
  EndpointHooks hooks;
  // Every closure here captures `this`, so none may be called once the program is gone.
  hooks.settingsForRequest = [this] { return SettingsForRequest(); };
  hooks.actions = &actions_;
  hooks.loopSearches = &actions_;
  hooks.makeLedger = shared_.Ledger();
  hooks.makeFollowerLimit = shared_.FollowerLimits();
  hooks.makeFollowerHints = shared_.FollowerHintStores();
  hooks.makeKeptAnswers = shared_.KeptAnswerStores();
  hooks.sendLate = [this](const InboundMessage& message, const Answer& answer, CallBudget& budget) {
    return lateReplies_.Send(message, answer, budget);
  };
  hooks.sendTyping = [this](const InboundMessage& message, CallBudget& budget) {
    lateReplies_.ShowTyping(message, budget);
  };
  hooks.runCommand = [this](const OperatorCommand& command) {
    // A status source set from outside wins over this program's own Report.
    if (statusSource_) return operator_.Run(command, statusSource_);
    return operator_.Run(command, [this] { return Report(); });
  };
  // The transport is attached to each loop's io_context with the limits current at that moment,
  // and detached when the loop ends.
  hooks.loopStarts = [this](asio::io_context& io) { transport_.Attach(io, TransferLimits()); };
  hooks.loopEnds = [this] { transport_.Detach(); };
  hooks.observer = observer;
  return hooks;
}

}  // namespace qf
