// The addresses of outside services ("services" section), the operator's credentials
// ("credentials"), the account's own keys ("wechat") and the rest of the table of keys of the
// settings file, each with a built-in value (app/service_keys.h); and the operator's own replies
// (sections "keywords" and "menu").
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/private_profile.h"
#include "app/service_keys.h"

namespace qf {

class ServiceSettings {
 public:
  // Every key at its built-in value.
  ServiceSettings();
  // Reads the sections; a missing key keeps its built-in value. Then each key that systemd hands
  // the service as a credential (a file in `credentials`, $CREDENTIALS_DIRECTORY by default: see
  // kCredentialKeys) wins over the file's value; "" reads none.
  static ServiceSettings Load(const ProfileFile& file,
                              std::string_view credentials = CredentialsDirectory());
  // $CREDENTIALS_DIRECTORY, or "" outside a unit that loads credentials.
  static std::string_view CredentialsDirectory();

  const std::string& Get(ServiceKeyName key) const { return values_[key.index()]; }
  // The value of kServiceKeys[index].
  const std::string& ValueAt(size_t index) const { return values_[index]; }
  // A count (a whole number of at least 0); anything else reads as the key's built-in value, so
  // that a typo leaves the setting as if it were not there.
  long long Count(ServiceKeyName key) const;
  bool VerifyTls() const { return Get("verify_tls") != "0"; }
  bool CheckSignature() const { return Get("check_signature") != "0"; }

  // The service keys still holding their placeholder.
  std::vector<std::string> Placeholders() const;

  MovieServices Movie() const;
  CouponServices Coupon() const;

  // The keys given as credentials (names only, never values), for the log.
  const std::vector<std::string>& fromCredentials() const { return fromCredentials_; }
  // Credentials whose file's first line is empty: no value, the settings file's stands.
  const std::vector<std::string>& emptyCredentials() const { return emptyCredentials_; }

  // KEY=TEXT of sections "keywords" and "menu", TEXT read as app/profile_text.h says; a key
  // written twice keeps its first text, and a key without a text is left out.
  using Replies = std::unordered_map<Text, Text>;
  const Replies& keywords() const { return *keywords_; }
  const Replies& menu() const { return *menu_; }

 private:
  std::array<std::string, kServiceKeyCount> values_;
  // Shared, never changed once read: a copy of the settings (one per outside request) copies no
  // map.
  std::shared_ptr<const Replies> keywords_ = std::make_shared<const Replies>();
  std::shared_ptr<const Replies> menu_ = std::make_shared<const Replies>();
  std::vector<std::string> fromCredentials_;
  std::vector<std::string> emptyCredentials_;
};

}  // namespace qf
