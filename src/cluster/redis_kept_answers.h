// Answers kept for followers' next texts (delivery/kept_answers.h), for every instance that
// names the same Redis: the follower's next text may reach any of them.
//
// How it uses Redis: one key per follower, `<prefix>kept:<follower digest>`, holding "p" and the
// name of the message whose answer is on its way (expiring after kOnItsWayFor), or "a" and the
// answers' texts, oldest first, each after a zero byte but the first (a text never holds one;
// expiring kKeptFor after the last was kept). Every command is a script, so that an answer is
// taken by one message only and an entry is never overwritten by a later message's "on its way".
//
// While Redis cannot be reached (or does not answer within kRedisTimeout), the instance keeps
// answers for itself. Threads and callbacks as KeptAnswers.
#pragma once

#include <asio.hpp>
#include <string>

#include "delivery/kept_answers.h"
#include "redis/redis_async_link.h"

namespace qf {

class RedisKeptAnswers : public KeptAnswers {
 public:
  // `log` must outlive it; `resolve` as RedisAsyncLink's.
  RedisKeptAnswers(asio::io_context& io, const RedisAddress& address, std::string keyPrefix,
                   RedisOutageLog& log, RedisAsyncLink::Resolver resolve = {});

  void Expect(const std::string& follower, const std::string& message) override;
  void Keep(const std::string& follower, const Text& answer) override;
  void Forget(const std::string& follower, const std::string& message) override;
  void Take(const std::string& follower, std::function<void(Taken)> done) override;

 private:
  std::string KeyOf(const std::string& follower) const { return prefix_ + "kept:" + follower; }

  const std::string prefix_;
  RedisAsyncLink link_;
  LocalKeptAnswers local_;  // while Redis is out of reach
};

}  // namespace qf
