#include "app/service_settings.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "app/profile_text.h"
#include "net/header_cookie_rules.h"

namespace qf {

ServiceSettings::ServiceSettings() {
  for (size_t i = 0; i < kServiceKeyCount; ++i) values_[i] = kServiceKeys[i].builtIn;
}

namespace {

ServiceSettings::Replies RepliesIn(const ProfileFile& file, std::string_view section) {
  ServiceSettings::Replies replies;
  for (auto& [key, text] : file.Entries(section)) {
    if (!text.empty()) replies.try_emplace(std::move(key), DecodeProfileText(text));
  }
  return replies;
}

// The first line of `path` (its line end left out), or nullopt when it cannot be read.
// The file's first line; "" for an empty file or an empty first line, nullopt for no file.
std::optional<std::string> FirstLineOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

size_t IndexOfKey(std::string_view key) {
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    if (kServiceKeys[i].key == key) return i;
  }
  return kServiceKeyCount;
}

}  // namespace

std::string_view ServiceSettings::CredentialsDirectory() {
  const char* directory = std::getenv("CREDENTIALS_DIRECTORY");
  return directory != nullptr ? directory : "";
}

ServiceSettings ServiceSettings::Load(const ProfileFile& file, std::string_view credentials) {
  ServiceSettings settings;
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    std::optional<Text> value = file.Find(kServiceKeys[i].section, kServiceKeys[i].key);
    if (value && (!value->empty() || kServiceKeys[i].emptyIsAValue)) {
      settings.values_[i] = kServiceKeys[i].isText ? DecodeProfileText(*value) : std::move(*value);
    }
  }
  settings.keywords_ = std::make_shared<const Replies>(RepliesIn(file, "keywords"));
  settings.menu_ = std::make_shared<const Replies>(RepliesIn(file, "menu"));
  if (credentials.empty()) return settings;
  for (const CredentialKey& credential : kCredentialKeys) {
    const std::string path = std::string(credentials) + "/" + std::string(credential.name);
    const size_t index = IndexOfKey(credential.key);
    // The password's file is named, not read: Redis's own reader reads it, at start and on
    // SIGHUP, as it does the settings' file.
    std::optional<std::string> value =
        credential.key == "redis_password_file"
            ? (::access(path.c_str(), R_OK) == 0 ? std::optional(path) : std::nullopt)
            : FirstLineOf(path);
    if (!value || index == kServiceKeyCount) continue;
    // An empty first line (`printf '\n' > file`) is no value, as an empty file is: the key is
    // never blanked by a credential that says nothing.
    if (value->empty()) {
      settings.emptyCredentials_.emplace_back(credential.name);
      continue;
    }
    settings.values_[index] = std::move(*value);
    settings.fromCredentials_.emplace_back(credential.name);
  }
  return settings;
}

namespace {

std::optional<long long> CountIn(std::string_view text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

long long ServiceSettings::Count(ServiceKeyName key) const {
  if (const std::optional<long long> count = CountIn(Get(key))) return *count;
  return CountIn(kServiceKeys[key.index()].builtIn).value_or(0);
}

std::vector<std::string> ServiceSettings::Placeholders() const {
  std::vector<std::string> keys;
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    const ServiceKey& k = kServiceKeys[i];
    if (k.placeholder && values_[i] == k.builtIn) keys.emplace_back(k.key);
  }
  return keys;
}

MovieServices ServiceSettings::Movie() const {
  MovieServices movie;
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    if (kServiceKeys[i].movie != nullptr) movie.*kServiceKeys[i].movie = values_[i];
  }
  return movie;
}

CouponServices ServiceSettings::Coupon() const {
  CouponServices coupon;
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    if (kServiceKeys[i].coupon != nullptr) coupon.*kServiceKeys[i].coupon = values_[i];
  }
  const std::vector<Text> hosts = SplitText(Get(kItemHostsKey), ",");
  for (size_t i = 0; i < coupon.itemHosts.size() && i < hosts.size(); ++i) {
    coupon.itemHosts[i] = TrimSpaces(hosts[i]);
  }
  return coupon;
}

}  // namespace qf
