// Sets of IPv4 addresses written as exact addresses and CIDR ranges ("101.226.62.77",
// "101.226.103.0/25"), as WeChat publishes its callback addresses and as operators name their
// proxies; and the client address of a request that came through a proxy.
//
// Pure values; any thread. IPv4-mapped IPv6 addresses ("::ffff:1.2.3.4") count as their IPv4
// address; any other IPv6 address is in no set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// The IPv4 address of "a.b.c.d", "a.b.c.d:port" or "::ffff:a.b.c.d", in host order.
std::optional<std::uint32_t> ParseIpv4(std::string_view address);

class AddressRanges {
 public:
  struct Range {
    std::uint32_t first = 0;
    std::uint32_t mask = 0;  // 0xffffffff for an exact address
    bool operator==(const Range&) const = default;
  };

  AddressRanges() = default;
  // Entries that are neither an address nor a range are left out and listed in `rejected`.
  static AddressRanges Parse(const std::vector<std::string>& entries,
                             std::vector<std::string>* rejected = nullptr);
  // Comma-separated entries, spaces around them ignored.
  static AddressRanges ParseList(std::string_view commaSeparated);

  bool Contains(std::string_view address) const;
  bool empty() const { return ranges_.empty(); }
  size_t size() const { return ranges_.size(); }
  // Each range as written in nginx's allow lines: "a.b.c.d" or "a.b.c.d/n".
  std::vector<std::string> Describe() const;

  bool operator==(const AddressRanges&) const = default;

 private:
  std::vector<Range> ranges_;
};

// The client a request speaks for. From a peer in `trustedProxies` only: the X-Real-IP header,
// else the last X-Forwarded-For entry (what the proxy itself saw), else the peer. Otherwise the
// peer, whatever headers it sent: anyone may write them.
std::string ClientAddressOf(std::string_view requestText, const std::string& peer,
                            const AddressRanges& trustedProxies);

}  // namespace qf
