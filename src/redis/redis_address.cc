#include "redis/redis_address.h"

#include <charconv>

namespace qf {
namespace {

// A whole decimal number from `min` to `max`, or nullopt.
std::optional<int> NumberIn(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

}  // namespace

std::string RedisAddress::Describe() const {
  if (!unixPath.empty()) return "unix:" + unixPath;
  const bool v6 = host.find(':') != std::string::npos;
  std::string text = "redis://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return database != 0 ? text + "/" + std::to_string(database) : text;
}

std::optional<RedisAddress> ParseRedisAddress(std::string_view text) {
  RedisAddress address;
  if (text.starts_with("unix:")) {
    address.unixPath = text.substr(5);
    if (address.unixPath.empty()) return std::nullopt;
    return address;
  }
  constexpr std::string_view kScheme = "redis://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    const std::optional<int> database = NumberIn(rest.substr(slash + 1), 0, 1 << 20);
    if (!database) return std::nullopt;
    address.database = *database;
    rest = rest.substr(0, slash);
  }
  std::string_view host;
  std::string_view port;
  if (rest.starts_with("[")) {
    const size_t close = rest.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  const std::optional<int> number = NumberIn(port, 1, 65535);
  if (host.empty() || !number) return std::nullopt;
  address.host = host;
  address.port = *number;
  return address;
}

}  // namespace qf
