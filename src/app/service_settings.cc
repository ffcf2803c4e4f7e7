#include "app/service_settings.h"

#include "net/header_cookie_rules.h"

namespace qf {

ServiceSettings::ServiceSettings() {
  for (size_t i = 0; i < kServiceKeyCount; ++i) values_[i] = kServiceKeys[i].builtIn;
}

ServiceSettings ServiceSettings::Load(const ProfileFile& file) {
  ServiceSettings settings;
  for (size_t i = 0; i < kServiceKeyCount; ++i) {
    std::optional<Text> value = file.Find(kServiceKeys[i].section, kServiceKeys[i].key);
    if (value && (!value->empty() || kServiceKeys[i].emptyIsAValue)) {
      settings.values_[i] = std::move(*value);
    }
  }
  return settings;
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
