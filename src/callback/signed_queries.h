// The record of signed queries already answered, as the door asks it: a query WeChat signed
// carries one request, and may come again only with that request (WeChat delivering it again).
// The signature covers the query's timestamp and nonce, never a plain-mode body, so without the
// record a query seen on the wire could carry any other body until its timestamp goes stale.
// The record itself outlives requests and lives with the endpoint (delivery/seen_queries.h).
#pragma once

#include <chrono>
#include <ctime>
#include <string_view>

namespace qf {

class SignedQueries {
 public:
  virtual ~SignedQueries() = default;

  // Called once WeChat's signature over `requestText` has verified: whether it may be answered.
  // True the first time its query is seen, and again for the same request line and body; false
  // for the same query with anything else. A query is remembered at least as long as its
  // timestamp can pass the clock check (`maxClockSkew` each way of `now`).
  virtual bool Admit(std::string_view requestText, std::chrono::seconds maxClockSkew,
                     std::time_t now) = 0;
};

}  // namespace qf
