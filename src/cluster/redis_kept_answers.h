// Answers kept for followers' next texts (delivery/kept_answers.h), for every instance that
// names the same Redis: the follower's next text may reach any of them.
//
// How it uses Redis: one key per follower, `<prefix>kept:<follower digest>`, holding "p" and the
// name of the message whose answer is on its way (expiring after kOnItsWayFor), or "a" and the
// answers' texts, oldest first, each after a zero byte but the first (a text never holds one;
// expiring kKeptFor after the last was kept). Every command is a script, so that an answer is
// taken by one message only and an entry is never overwritten by a later message's "on its way".
// Keeping an answer, and ending a wait for one, publish the follower's digest on
// `<prefix>kept`, which every instance hears on its loop's subscription: a text waiting for the
// answer looks again at once.
//
// While Redis cannot be reached (or does not answer within kRedisTimeout), the instance keeps
// answers for itself. Threads and callbacks as KeptAnswers.
#pragma once

#include <asio.hpp>
#include <memory>
#include <string>

#include "delivery/kept_answers.h"
#include "redis/redis_loop_links.h"

namespace qf {

class RedisKeptAnswers : public KeptAnswers {
 public:
  // `links`: the loop's.
  RedisKeptAnswers(std::shared_ptr<RedisLoopLinks> links, std::string keyPrefix);
  ~RedisKeptAnswers() override;

  void Expect(const std::string& follower, const std::string& message) override;
  void Keep(const std::string& follower, const Text& answer) override;
  void Forget(const std::string& follower, const std::string& message) override;
  void Drop(const std::string& follower) override;
  void Take(const std::string& follower, std::function<void(Taken)> done) override;
  Taken TakeWith(const std::string& follower, Taken taken) override;

 private:
  const std::string prefix_;
  const std::string channel_;
  const std::shared_ptr<RedisLoopLinks> links_;
  LocalKeptAnswers local_;  // while Redis is out of reach
};

}  // namespace qf
