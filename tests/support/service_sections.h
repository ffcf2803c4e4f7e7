// Writes the "services" and "credentials" sections of a settings file from the services a test
// wires, through the program's own table of keys, so no key is spelt by hand.
#pragma once

#include <string>

#include "app/service_keys.h"

namespace qf::testing {

// Every key that `movie` or `coupon` (either may be null) fills; other keys keep their built-in
// values by being left out.
inline std::string ServiceSections(const MovieServices* movie, const CouponServices* coupon) {
  std::string sections;
  std::string_view section;
  const auto line = [&](const ServiceKey& k, const std::string& value) {
    if (k.section != section) {
      section = k.section;
      sections += "[" + std::string(section) + "]\r\n";
    }
    sections += std::string(k.key) + "=" + value + "\r\n";
  };
  for (const ServiceKey& k : kServiceKeys) {
    if (movie != nullptr && k.movie != nullptr) line(k, movie->*k.movie);
    if (coupon == nullptr) continue;
    if (k.coupon != nullptr) line(k, coupon->*k.coupon);
    if (k.key == kItemHostsKey) {
      const auto& h = coupon->itemHosts;
      line(k, h[0] + "," + h[1] + "," + h[2] + "," + h[3]);
    }
  }
  return sections;
}

}  // namespace qf::testing
