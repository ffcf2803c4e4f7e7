/*
 * Parses IPv4 addresses and CIDR entries into first-and-mask pairs in host order, so that
 * membership is one mask and one compare per range. ParseIpv4 serves both parsing and lookup, and
 * strips an IPv4-mapped prefix or a trailing port before inet_pton. ClientAddressOf reads the
 * forwarding headers only after Contains has placed the peer in the trusted proxy set.
 */
#include "callback/address_ranges.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>

#include "intake/request_head.h"

namespace qf {
namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<AddressRanges::Range> ParseRange(std::string_view entry) {
  entry = Trimmed(entry);
  const size_t slash = entry.find('/');
  // No slash means an exact address, that is, /32.
  unsigned bits = 32;
  if (slash != std::string_view::npos) {
    const std::string_view length = entry.substr(slash + 1);
    const auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), bits);
    // The length must be digits right up to the end: "/25x", "/" and "/33" each reject the whole
    // entry.
    if (error != std::errc() || end != length.data() + length.size() || bits > 32) {
      return std::nullopt;
    }
    entry = entry.substr(0, slash);
  }
  // Any other form with a colon, IPv6 or an address with a port, is refused here, although
  // ParseIpv4 would accept a port.
  if (entry.find(':') != std::string_view::npos && entry.find("::ffff:") != 0) return std::nullopt;
  const std::optional<std::uint32_t> address = ParseIpv4(entry);
  if (!address) return std::nullopt;
  const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
  return AddressRanges::Range{*address & mask, mask};
}

}  // namespace

std::optional<std::uint32_t> ParseIpv4(std::string_view address) {
  if (address.substr(0, 7) == "::ffff:" || address.substr(0, 7) == "::FFFF:") {
    address.remove_prefix(7);
  } else if (const size_t colon = address.rfind(':'); colon != std::string_view::npos) {
    // "a.b.c.d:port" has a single colon and dots; an IPv6 address has more colons.
    if (address.find('.') == std::string_view::npos || address.find(':') != colon) {
      return std::nullopt;
    }
    address = address.substr(0, colon);
  }
  // INET_ADDRSTRLEN counts the terminating NUL, so only shorter text fits the zeroed buffer with
  // the terminator that inet_pton needs.
  if (address.size() >= INET_ADDRSTRLEN) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  address.copy(text, address.size());
  in_addr parsed{};
  if (inet_pton(AF_INET, text, &parsed) != 1) return std::nullopt;
  // Converted to host order, the order in which the masks are built.
  return ntohl(parsed.s_addr);
}

AddressRanges AddressRanges::Parse(const std::vector<std::string>& entries,
                                   std::vector<std::string>* rejected) {
  AddressRanges set;
  // Entries keep their given order, and duplicates are kept.
  for (const std::string& entry : entries) {
    if (std::optional<Range> range = ParseRange(entry)) {
      set.ranges_.push_back(*range);
    } else if (rejected != nullptr) {
      rejected->push_back(entry);
    }
  }
  return set;
}

AddressRanges AddressRanges::ParseList(std::string_view commaSeparated) {
  std::vector<std::string> entries;
  while (!commaSeparated.empty()) {
    const size_t comma = commaSeparated.find(',');
    const std::string_view entry = Trimmed(commaSeparated.substr(0, comma));
    // Empty entries, as in "a,,b" or after a trailing comma, are skipped.
    if (!entry.empty()) entries.emplace_back(entry);
    if (comma == std::string_view::npos) break;
    commaSeparated.remove_prefix(comma + 1);
  }
  // No rejected list is passed, so entries Parse cannot read are dropped without report.
  return Parse(entries);
}

bool AddressRanges::Contains(std::string_view address) const {
  const std::optional<std::uint32_t> ip = ParseIpv4(address);
  // An address that does not parse, IPv6 included, is in no set.
  if (!ip) return false;
  for (const Range& range : ranges_) {
    if ((*ip & range.mask) == range.first) return true;
  }
  return false;
}

std::vector<std::string> AddressRanges::Describe() const {
  std::vector<std::string> lines;
  for (const Range& range : ranges_) {
    in_addr address{htonl(range.first)};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    // Each mask is contiguous from the top bit, so its count of set bits is the prefix length.
    const int bits = __builtin_popcount(range.mask);
    lines.push_back(bits == 32 ? std::string(text)
                               : std::string(text) + "/" + std::to_string(bits));
  }
  return lines;
}

std::string ClientAddressOf(std::string_view requestText, const std::string& peer,
                            const AddressRanges& trustedProxies) {
  if (trustedProxies.empty() || !trustedProxies.Contains(peer)) return peer;
  if (const std::string_view real = HeaderValue(requestText, "X-Real-IP"); !real.empty()) {
    return std::string(real);
  }
  const std::string_view forwarded = HeaderValue(requestText, "X-Forwarded-For");
  const size_t comma = forwarded.rfind(',');
  const std::string_view last =
      Trimmed(comma == std::string_view::npos ? forwarded : forwarded.substr(comma + 1));
  // An absent or empty X-Forwarded-For falls back to the peer.
  return last.empty() ? peer : std::string(last);
}

}  // namespace qf
