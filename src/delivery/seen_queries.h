// SignedQueries in memory: each signed query answered in the last while, with a digest of the
// request line and body it came with. The I/O thread only.
//
// A query is named by its signature (WeChat's SHA-1 over Token, timestamp and nonce), so an entry
// costs a few dozen bytes whatever the request's size. An entry is kept twice the clock's skew
// (a timestamp may be that far ahead of the clock, then that far behind it), or kUnchecked when
// the clock check is off; at most kMostKept at once, the oldest forgotten first.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <unordered_map>

#include "callback/signed_queries.h"

namespace qf {

class SeenQueries final : public SignedQueries {
 public:
  static constexpr std::chrono::seconds kUnchecked{600};
  static constexpr size_t kMostKept = 1'000'000;

  bool Admit(std::string_view requestText, std::chrono::seconds maxClockSkew,
             std::time_t now) override;
  size_t size() const { return byQuery_.size(); }

 private:
  using Digest = std::array<std::uint8_t, 20>;
  struct Entry {
    Digest request;     // the request line and body it came with
    std::time_t until;  // kept until then
  };

  void ForgetExpired(std::time_t now);

  std::unordered_map<std::uint64_t, Entry> byQuery_;
  std::deque<std::uint64_t> inArrivalOrder_;
};

}  // namespace qf
