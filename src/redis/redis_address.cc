/*
 * Parses the settings file's three address forms into a RedisAddress and writes one back for
 * display. ParseRedisAddress checks the scheme and takes credentials off the front with
 * TakeCredentials. It then splits the path into master and database, and parses the host or the
 * comma-separated sentinel list with ParseHostPort. Any failed step rejects the whole text.
 * Describe rebuilds a URL-like text that shows the user but leaves out the password.
 */
#include "redis/redis_address.h"

#include <charconv>

namespace qf {
namespace {

// A whole decimal number from `min` to `max`, or nullopt.
std::optional<int> NumberIn(std::string_view text, int min, int max) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check rejects trailing text: "6379x" stops at 'x' and gives nullopt; a value beyond
  // int fails with result_out_of_range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < min || value > max) return std::nullopt;
  return value;
}

// "%hh" escapes decoded; nullopt for a broken one (so that a typo is not taken as a password).
std::optional<std::string> PercentDecoded(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '%') {
      out += text[at];
      continue;
    }
    unsigned value = 0;
    const char* from = text.data() + at + 1;
    // An escape needs two characters after '%': "ab%4" fails here, "%4g" fails the end check, and
    // "%2F" adds one byte.
    if (at + 3 > text.size()) return std::nullopt;
    const auto [end, error] = std::from_chars(from, from + 2, value, 16);
    if (error != std::errc() || end != from + 2) return std::nullopt;
    out += static_cast<char>(value);
    at += 2;
  }
  return out;
}

// "HOST:PORT", IPv6 in brackets.
std::optional<HostPort> ParseHostPort(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    // The bracket form splits at "]:": "[::1]:6379" gives host "::1" and port "6379"; a missing
    // port fails.
    const size_t close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // The last colon ends the host, so a bare IPv6 address leaves a colon in it and is refused
    // below.
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  const std::optional<int> number = NumberIn(port, 1, 65535);
  if (host.empty() || !number) return std::nullopt;
  return HostPort{std::string(host), *number};
}

// "[USER][:PASSWORD]@" taken off the front of `rest`, when there. The host follows the last "@"
// before the path, as URL parsers read it: a password may hold a raw "@".
bool TakeCredentials(std::string_view& rest, RedisAddress& address) {
  // The search stops at the first '/', so an '@' in the path is not read as credentials; with no
  // '/', the whole text is searched.
  const size_t at = rest.rfind('@', rest.find('/'));
  if (at == std::string_view::npos) return true;
  const std::string_view credentials = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  // The first colon splits user from password, so a raw colon can sit in the password but not in
  // the user; with no colon, the password is empty.
  const size_t colon = credentials.find(':');
  std::optional<std::string> user = PercentDecoded(credentials.substr(0, colon));
  std::optional<std::string> password = colon == std::string_view::npos
                                            ? std::string()
                                            : PercentDecoded(credentials.substr(colon + 1));
  if (!user || !password) return false;
  address.user = std::move(*user);
  address.password = std::move(*password);
  return true;
}

}  // namespace

std::string HostPort::Describe() const {
  // Any colon marks the host as IPv6, which then goes in brackets.
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string RedisAddress::Describe() const {
  if (!unixPath.empty()) return "unix:" + unixPath;
  std::string text = bySentinels() ? "redis-sentinel://" : "redis://";
  if (!user.empty()) text += user + "@";
  if (bySentinels()) {
    for (size_t i = 0; i < sentinels.size(); ++i) {
      text += (i > 0 ? "," : "") + sentinels[i].Describe();
    }
    text += "/" + master;
  } else {
    text += HostPort{host, port}.Describe();
  }
  return database != 0 ? text + "/" + std::to_string(database) : text;
}

std::optional<RedisAddress> ParseRedisAddress(std::string_view text) {
  RedisAddress address;
  if (text.starts_with("unix:")) {
    // The rest is the path as written: no credentials or database are read from it.
    address.unixPath = text.substr(5);
    if (address.unixPath.empty()) return std::nullopt;
    return address;
  }
  constexpr std::string_view kPlain = "redis://";
  constexpr std::string_view kSentinel = "redis-sentinel://";
  const bool bySentinels = text.starts_with(kSentinel);
  if (!bySentinels && !text.starts_with(kPlain)) return std::nullopt;
  std::string_view rest = text.substr(bySentinels ? kSentinel.size() : kPlain.size());
  if (!TakeCredentials(rest, address)) return std::nullopt;
  // The hosts, then "/MASTER" for sentinels, then "/DB".
  const size_t slash = rest.find('/');
  const std::string_view hosts = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (bySentinels) {
    if (!path.starts_with('/')) return std::nullopt;
    path.remove_prefix(1);
    const size_t next = path.find('/');
    address.master = path.substr(0, next);
    if (address.master.empty()) return std::nullopt;
    path = next == std::string_view::npos ? "" : path.substr(next);
  }
  if (!path.empty()) {
    // substr(1) drops the '/': "/" alone gives an empty number and fails, and "/3/4" fails on its
    // second slash.
    const std::optional<int> database = NumberIn(path.substr(1), 0, 1 << 20);
    if (!database) return std::nullopt;
    address.database = *database;
  }
  if (!bySentinels) {
    const std::optional<HostPort> where = ParseHostPort(hosts);
    if (!where) return std::nullopt;
    address.host = where->host;
    address.port = where->port;
    return address;
  }
  // Each comma-separated piece must parse: "a:1,b:2" gives two sentinels, while "a:1," leaves an
  // empty last piece that fails. When no comma remains, npos as the length takes the rest.
  for (size_t from = 0; from <= hosts.size();) {
    const size_t comma = hosts.find(',', from);
    const std::optional<HostPort> sentinel =
        ParseHostPort(hosts.substr(from, comma == std::string_view::npos ? comma : comma - from));
    if (!sentinel) return std::nullopt;
    address.sentinels.push_back(*sentinel);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return address;
}

}  // namespace qf
