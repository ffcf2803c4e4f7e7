/*
 * A Unix socket or a numeric address is known at once; any other host name is looked up again on
 * each Find. RedisAuth builds the AUTH command under its own lock. PlainTarget joins a locator,
 * the database number and credentials, and creates the credentials only when the address has a
 * password.
 */
#include "redis/redis_target.h"

#include <netdb.h>

#include <asio/ip/address.hpp>

namespace qf {
namespace {

// make_address accepts only IPv4 and IPv6 literals, so a name such as redis.internal fails here
// and needs a lookup.
bool IsNumericAddress(const std::string& host) {
  std::error_code error;
  asio::ip::make_address(host, error);
  return !error;
}

class Plain final : public RedisLocator {
 public:
  Plain(HostPort where, std::string unixPath, HostResolver resolve)
      : where_(std::move(where)),
        unixPath_(std::move(unixPath)),
        resolve_(resolve ? std::move(resolve) : HostResolver(LookUpHost)) {}

  std::optional<RedisPlace> Known() const override {
    // A Unix path takes precedence: when both are set, host and port are ignored.
    if (!unixPath_.empty()) return RedisPlace{"", 0, unixPath_};
    if (IsNumericAddress(where_.host)) return RedisPlace{where_.host, where_.port, ""};
    return std::nullopt;
  }

  std::string Sought() const override { return unixPath_.empty() ? where_.host : unixPath_; }

  std::optional<RedisPlace> Find(std::string& why) override {
    if (std::optional<RedisPlace> known = Known()) return known;
    // Reached only for a host name, which is resolved afresh on every call, so a name whose
    // address moved is followed.
    std::string address = resolve_(where_.host);
    if (address.empty()) {
      why = "cannot look up " + where_.host;
      return std::nullopt;
    }
    return RedisPlace{std::move(address), where_.port, ""};
  }

 private:
  const HostPort where_;
  const std::string unixPath_;
  const HostResolver resolve_;
};

}  // namespace

std::string RedisPlace::Describe() const {
  return unixPath.empty() ? HostPort{host, port}.Describe() : "unix:" + unixPath;
}

void RedisAuth::SetPassword(std::string password) {
  std::lock_guard lock(mutex_);
  password_ = std::move(password);
}

std::vector<std::string> RedisAuth::Command() const {
  std::lock_guard lock(mutex_);
  // No password means no AUTH at all, even when a user is set; with a user the ACL form AUTH user
  // password is sent.
  if (password_.empty()) return {};
  if (user_.empty()) return {"AUTH", password_};
  return {"AUTH", user_, password_};
}

std::string LookUpHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // Only the first result is used, and getnameinfo with NI_NUMERICHOST turns it back into a
  // numeric string.
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return "";
  char numeric[NI_MAXHOST];
  const int error = getnameinfo(found->ai_addr, found->ai_addrlen, numeric, sizeof numeric, nullptr,
                                0, NI_NUMERICHOST);
  freeaddrinfo(found);
  return error == 0 ? numeric : "";
}

std::shared_ptr<RedisLocator> PlainLocator(const HostPort& where, std::string unixPath,
                                           HostResolver resolve) {
  return std::make_shared<Plain>(where, std::move(unixPath), std::move(resolve));
}

RedisTarget PlainTarget(const RedisAddress& address, HostResolver resolve) {
  RedisTarget target;
  target.locator = PlainLocator({address.host, address.port}, address.unixPath, std::move(resolve));
  if (!address.password.empty()) {
    target.auth = std::make_shared<RedisAuth>(address.user, address.password);
  }
  target.database = address.database;
  return target;
}

}  // namespace qf
