#include "app/admin_access.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <cctype>
#include <optional>

#include "text/base64.h"

namespace qf {
namespace {

// The value of the header `name` in the head of `request`, names matched without regard to case.
std::optional<std::string_view> HeaderValue(std::string_view request, std::string_view name) {
  const std::string_view head = request.substr(0, request.find("\r\n\r\n"));
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    const std::string_view line =
        head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const size_t colon = line.find(':');
    if (colon == name.size()) {
      bool same = true;
      for (size_t i = 0; i < name.size() && same; ++i) {
        same = std::tolower(static_cast<unsigned char>(line[i])) ==
               std::tolower(static_cast<unsigned char>(name[i]));
      }
      if (same) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
          value.remove_suffix(1);
        }
        return value;
      }
    }
    at = end;
  }
  return std::nullopt;
}

std::array<unsigned char, SHA256_DIGEST_LENGTH> Digest(std::string_view text) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
  return digest;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) { return address.starts_with("127."); }

std::string AdminAddressRefusal(std::string_view address, std::string_view password) {
  if (IsLoopbackAddress(address) || !password.empty()) return "";
  return "--admin on " + std::string(address) +
         " is reachable from other machines: set [admin] password in the settings, or use "
         "127.0.0.1 (through an SSH tunnel)";
}

bool AdminAuthorized(std::string_view request, std::string_view password) {
  if (password.empty()) return true;
  const std::optional<std::string_view> value = HeaderValue(request, "Authorization");
  constexpr std::string_view kScheme = "Basic ";
  if (!value || value->size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>((*value)[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i]))) {
      return false;
    }
  }
  const std::optional<Bytes> given = Base64Decode(value->substr(kScheme.size()));
  if (!given) return false;
  // Digests of equal length, compared in constant time: neither the password's length nor how
  // much of it a guess got right shows in the time taken.
  const auto expected = Digest("admin:" + std::string(password));
  const auto offered = Digest(*given);
  return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace qf
