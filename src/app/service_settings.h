// The addresses of outside services ("services" section), the operator's credentials
// ("credentials") and the account's own keys ("wechat") of the settings file, each with a
// built-in value (app/service_keys.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "app/private_profile.h"
#include "app/service_keys.h"

namespace qf {

class ServiceSettings {
 public:
  // Every key at its built-in value.
  ServiceSettings();
  // Reads both sections; a missing key keeps its built-in value.
  static ServiceSettings Load(const ProfileFile& file);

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

 private:
  std::array<std::string, kServiceKeyCount> values_;
};

}  // namespace qf
