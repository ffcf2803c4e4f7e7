/*
 * Two locators share the sentinel list, the primary's name, the resolver and a start index guarded
 * by a mutex. Primary's Find walks the sentinels, starting from the last one that answered. It
 * asks each sentinel for the primary's address, resolves that address, and checks with ROLE on the
 * named server that it is a master before returning it. InTurn's Find hands out the next
 * sentinel's place on each call and advances the index whether or not that sentinel is reachable.
 */
#include "redis/sentinel_locator.h"

#include <mutex>

#include "redis/redis_link.h"

namespace qf {
namespace {

class Sentinels : public RedisLocator {
 public:
  Sentinels(const RedisAddress& address, HostResolver resolve)
      : sentinels_(address.sentinels),
        master_(address.master),
        resolve_(resolve ? std::move(resolve) : HostResolver(LookUpHost)) {}

 protected:
  // The sentinel at `index` as a place to connect to; nullopt when its name has no address.
  std::optional<RedisPlace> PlaceOf(size_t index, std::string& why) const {
    // The index wraps, so callers may pass first + i past the end: with three sentinels, index 4
    // is sentinel 1.
    const HostPort& sentinel = sentinels_[index % sentinels_.size()];
    return Resolved(sentinel, why);
  }
  std::optional<RedisPlace> Resolved(const HostPort& where, std::string& why) const {
    // Each lookup builds a throwaway plain locator, so a numeric address is used as it is and a
    // name goes through the same resolver.
    return PlainLocator(where, {}, resolve_)->Find(why);
  }
  size_t count() const { return sentinels_.size(); }
  const std::string& master() const { return master_; }

  // Guarded by mutex_: where the next Find starts.
  mutable std::mutex mutex_;
  size_t next_ = 0;

 private:
  const std::vector<HostPort> sentinels_;
  const std::string master_;
  const HostResolver resolve_;
};

class Primary final : public Sentinels {
 public:
  Primary(const RedisAddress& address, std::shared_ptr<const RedisAuth> redisAuth,
          std::shared_ptr<const RedisAuth> sentinelAuth, HostResolver resolve)
      : Sentinels(address, std::move(resolve)),
        redisAuth_(std::move(redisAuth)),
        sentinelAuth_(std::move(sentinelAuth)) {}

  std::string Sought() const override { return "the primary " + master() + " from the sentinels"; }

  std::optional<RedisPlace> Find(std::string& why) override {
    size_t first = 0;
    {
      std::lock_guard lock(mutex_);
      // The index is copied and the lock is released at once, so the blocking questions below run
      // with no lock held, and concurrent Finds may ask the same sentinels.
      first = next_;
    }
    // Each failed sentinel overwrites this with its own reason, so the caller sees the last
    // sentinel's reason.
    why = "no sentinel knows the primary " + master();
    for (size_t i = 0; i < count(); ++i) {
      std::optional<RedisPlace> primary = AskSentinel(first + i, why);
      if (!primary) continue;
      std::lock_guard lock(mutex_);
      next_ = (first + i) % count();  // the one that answered is asked first next time
      return primary;
    }
    return std::nullopt;
  }

 private:
  // The primary the sentinel at `index` names, once it says it is one.
  std::optional<RedisPlace> AskSentinel(size_t index, std::string& why) const {
    const std::optional<RedisPlace> sentinel = PlaceOf(index, why);
    if (!sentinel) return std::nullopt;
    RedisConnection asked;
    if (!asked.Open(*sentinel, sentinelAuth_.get(), 0)) {
      why = "sentinel " + sentinel->Describe() + ": " + asked.error();
      return std::nullopt;
    }
    const std::optional<RedisValue> named =
        asked.Command({"SENTINEL", "get-master-addr-by-name", master()});
    // The answer must be a two-element array holding the host and then the port as a string; nil,
    // an error or any other shape counts as not knowing the primary.
    if (!named || named->type != RedisValue::Type::kArray || named->elements.size() != 2) {
      why = "sentinel " + sentinel->Describe() + " names no primary " + master();
      return std::nullopt;
    }
    int port = 0;
    // stoi throws on text with no leading digits; the port is then 0, and the range check below
    // rejects it along with any out-of-range number.
    try {
      port = std::stoi(named->elements[1].string);
    } catch (const std::exception&) {
      port = 0;
    }
    if (port <= 0 || port > 65535) {
      why = "sentinel " + sentinel->Describe() + " named no port";
      return std::nullopt;
    }
    std::optional<RedisPlace> primary = Resolved({named->elements[0].string, port}, why);
    if (!primary) return std::nullopt;
    RedisConnection confirmed;
    if (!confirmed.Open(*primary, redisAuth_.get(), 0)) {
      // A refused password is for the link's own connection to say; anything else is a primary
      // that is not there (yet).
      if (confirmed.refusedPassword()) return primary;
      why = "primary " + primary->Describe() + ": " + confirmed.error();
      return std::nullopt;
    }
    const std::optional<RedisValue> role = confirmed.Command({"ROLE"});
    // The first element of ROLE's answer is the role name; a replica's answer is not "master", so
    // a demoted server is refused here.
    if (!role || role->type != RedisValue::Type::kArray || role->elements.empty() ||
        role->elements[0].string != "master") {
      why = "the sentinels' primary " + primary->Describe() + " is not one";
      return std::nullopt;
    }
    return primary;
  }

  const std::shared_ptr<const RedisAuth> redisAuth_;
  const std::shared_ptr<const RedisAuth> sentinelAuth_;
};

class InTurn final : public Sentinels {
 public:
  using Sentinels::Sentinels;

  std::string Sought() const override { return "a sentinel"; }

  std::optional<RedisPlace> Find(std::string& why) override {
    size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      // Post-increment gives each caller a different index even when calls run concurrently;
      // PlaceOf wraps it, so with three sentinels the calls cycle through 0, 1, 2, 0.
      index = next_++;
    }
    return PlaceOf(index, why);
  }
};

}  // namespace

std::shared_ptr<RedisLocator> SentinelLocator(const RedisAddress& address,
                                              std::shared_ptr<const RedisAuth> redisAuth,
                                              std::shared_ptr<const RedisAuth> sentinelAuth,
                                              HostResolver resolve) {
  // redisAuth is used for the ROLE check on the primary, and sentinelAuth for the questions to the
  // sentinels.
  return std::make_shared<Primary>(address, std::move(redisAuth), std::move(sentinelAuth),
                                   std::move(resolve));
}

std::shared_ptr<RedisLocator> SentinelsInTurn(const RedisAddress& address, HostResolver resolve) {
  return std::make_shared<InTurn>(address, std::move(resolve));
}

}  // namespace qf
