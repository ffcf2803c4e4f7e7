#include "delivery/seen_queries.h"

#include <openssl/evp.h>

#include <algorithm>
#include <functional>

#include "intake/request_query.h"

namespace qf {
namespace {

// What a query was signed for: the request line and the body. The headers are left out: a proxy
// in front may add its own to a delivery WeChat makes again.
std::array<std::uint8_t, 20> RequestDigest(std::string_view requestText) {
  const size_t lineEnd = std::min(requestText.find("\r\n"), requestText.size());
  const size_t headEnd = requestText.find("\r\n\r\n");
  const std::string_view body =
      headEnd == std::string_view::npos ? std::string_view() : requestText.substr(headEnd + 4);
  std::array<std::uint8_t, 20> digest{};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
  EVP_DigestUpdate(context, requestText.data(), lineEnd);
  EVP_DigestUpdate(context, "\n", 1);
  EVP_DigestUpdate(context, body.data(), body.size());
  EVP_DigestFinal_ex(context, digest.data(), nullptr);
  EVP_MD_CTX_free(context);
  return digest;
}

}  // namespace

bool SeenQueries::Admit(std::string_view requestText, std::chrono::seconds maxClockSkew,
                        std::time_t now) {
  ForgetExpired(now);
  Text signature = QueryValue(requestText, "signature");
  if (signature.empty()) signature = QueryValue(requestText, "msg_signature");
  // The signature is WeChat's SHA-1 over the query's Token, timestamp and nonce: its own hash
  // names the query, and no stranger can choose it.
  const std::uint64_t query = std::hash<std::string_view>()(signature);
  const Digest request = RequestDigest(requestText);
  if (const auto seen = byQuery_.find(query); seen != byQuery_.end()) {
    return seen->second.request == request;
  }
  const std::chrono::seconds kept = maxClockSkew.count() > 0 ? 2 * maxClockSkew : kUnchecked;
  if (byQuery_.size() >= kMostKept) {
    byQuery_.erase(inArrivalOrder_.front());
    inArrivalOrder_.pop_front();
  }
  byQuery_.emplace(query, Entry{request, now + kept.count()});
  inArrivalOrder_.push_back(query);
  return true;
}

void SeenQueries::ForgetExpired(std::time_t now) {
  while (!inArrivalOrder_.empty()) {
    const auto oldest = byQuery_.find(inArrivalOrder_.front());
    if (oldest != byQuery_.end() && oldest->second.until > now) return;
    if (oldest != byQuery_.end()) byQuery_.erase(oldest);
    inArrivalOrder_.pop_front();
  }
}

}  // namespace qf
