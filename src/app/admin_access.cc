/*
 * Decides which admin requests are answered: the health check by its request line alone, and every
 * other request by comparing its HTTP Basic Authorization header with "admin:" followed by the
 * configured password. Both sides are hashed with SHA-256 before the comparison, so the compared
 * buffers always have the same length. AdminAddressRefusal allows an admin listener without a
 * password only on an address starting with "127.".
 */
#include "app/admin_access.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <optional>

#include "intake/request_head.h"
#include "text/base64.h"

namespace qf {
namespace {

std::array<unsigned char, SHA256_DIGEST_LENGTH> Digest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

// This is a prefix test only: any text starting with "127." counts, and the rest is not checked as
// an address.
bool IsLoopbackAddress(std::string_view address) { return address.starts_with("127."); }

std::string AdminAddressRefusal(std::string_view address, std::string_view password) {
  if (IsLoopbackAddress(address) || !password.empty()) return "";
  return "--admin on " + std::string(address) +
         " is reachable from other machines: set [admin] password in the settings, or use "
         "127.0.0.1 (through an SSH tunnel)";
}

bool IsHealthCheck(std::string_view requestLine, bool* head) {
  const size_t methodEnd = requestLine.find(' ');
  if (methodEnd == std::string_view::npos) return false;
  const std::string_view method = requestLine.substr(0, methodEnd);
  const std::string_view rest = requestLine.substr(methodEnd + 1);
  // The target ends at the next space, or at the end of the line if there is none, and the path
  // ends at '?': "GET /healthz?x=1 HTTP/1.1" gives "/healthz".
  const std::string_view target = rest.substr(0, rest.find(' '));
  const std::string_view path = target.substr(0, target.find('?'));
  if ((method != "GET" && method != "HEAD") || (path != "/healthz" && path != "/healthz/")) {
    return false;
  }
  *head = method == "HEAD";
  return true;
}

bool AdminAuthorized(std::string_view request, std::string_view password) {
  if (password.empty()) return true;
  const std::string_view value = HeaderValue(request, "Authorization");
  constexpr std::string_view kScheme = "Basic ";
  // The scheme is compared without regard to case, one character at a time, so "basic " passes as
  // well.
  if (value.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(value[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return false;
    }
  }
  // A value that is not Base64 is refused; the decoded text is compared whole, user name and
  // password together.
  const std::optional<Bytes> given = Base64Decode(value.substr(kScheme.size()));
  if (!given) return false;
  // Digests of equal length, compared in constant time: neither the password's length nor how
  // much of it a guess got right shows in the time taken.
  const auto expected = Digest("admin:" + std::string(password));
  const auto offered = Digest(*given);
  return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace qf
