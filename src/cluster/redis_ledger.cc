#include "cluster/redis_ledger.h"

#include <random>

#include "cluster/arrival_scripts.h"

#include "delivery/delivery_record.h"
#include "text/lower_hex.h"

namespace qf {
namespace {

// KEYS: leases. ARGV: this instance, lease (ms). Renews those still this instance's.
const RedisScript kRenewScript(R"(
for _, key in ipairs(KEYS) do
  if redis.call('GET', key) == ARGV[1] then redis.call('PEXPIRE', key, ARGV[2]) end
end
return 1)");

// KEYS: lease. ARGV: this instance, channel, message. Gives the lease up when it is this
// instance's and tells the others.
const RedisScript kReleaseScript(R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
redis.call('PUBLISH', ARGV[2], ARGV[3])
return 1)");

// KEYS: answer, gaveup, delivery, lease. ARGV: answer, time to keep (ms), channel, message.
// 1 when a delivery was given up on before the answer came. The lease has done its work.
const RedisScript kSettleScript(R"(
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
redis.call('PEXPIRE', KEYS[3], ARGV[2])
redis.call('DEL', KEYS[4])
redis.call('PUBLISH', ARGV[3], ARGV[4])
return redis.call('EXISTS', KEYS[2]))");

// KEYS: answer, gaveup. ARGV: time to keep (ms). The answer when it came first, else nil.
const RedisScript kGiveUpScript(R"(
local answer = redis.call('GET', KEYS[1])
if answer then return answer end
redis.call('SET', KEYS[2], '1', 'PX', ARGV[1])
return false)");

const std::string kKept = std::to_string(
    std::chrono::duration_cast<std::chrono::milliseconds>(DeliveryRecord::kAnswerKept).count());

constexpr size_t kLookUpBatch = 128;  // names: twice as many keys

bool IsString(const std::optional<RedisValue>& value) {
  return value && value->type == RedisValue::Type::kString;
}

// Tells this instance's leases from another's, and from those of an earlier run of it.
std::string NewOwner() {
  std::random_device device;
  unsigned char bytes[12];
  for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(device());
  return LowerHex(bytes, sizeof bytes);
}

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

// A claim as the claim script returns it; nullopt when the reply is not one.
std::optional<LedgerClaim> ClaimOf(RedisValue& reply) {
  LedgerClaim claim;
  if (reply.type == RedisValue::Type::kInteger) return claim;  // claimed first
  if (reply.type != RedisValue::Type::kArray || reply.elements.empty() ||
      reply.elements[0].type != RedisValue::Type::kInteger) {
    return std::nullopt;
  }
  std::vector<RedisValue>& parts = reply.elements;
  claim.sinceFirst = std::chrono::milliseconds(parts[0].integer);
  if (parts.size() > 1 && parts[1].type == RedisValue::Type::kString) {
    claim.answer = std::move(parts[1].string);
  }
  claim.mine = parts.size() > 2 && parts[2].type == RedisValue::Type::kInteger;
  return claim;
}

}  // namespace

RedisLedger::RedisLedger(asio::io_context& io, std::shared_ptr<RedisLoopLinks> links,
                         std::string keyPrefix, std::chrono::milliseconds lease)
    : prefix_(std::move(keyPrefix)),
      channel_(prefix_ + "answers"),
      owner_(NewOwner()),
      lease_(lease),
      links_(std::move(links)),
      commands_(links_->commands),
      settleAgain_(io),
      renew_(io) {}

RedisLedger::~RedisLedger() { links_->channels.Unsubscribe(channel_); }

std::string RedisLedger::KeyOf(std::string_view kind, const std::string& name) const {
  std::string key = prefix_;
  key += kind;
  key += ':';
  key += name;
  return key;
}

void RedisLedger::Watch(Watcher watcher) {
  links_->channels.Subscribe(
      channel_,
      [onAnswer = watcher.onAnswer, onReleased = watcher.onReleased](std::string_view message) {
        // "<name>\n<answer>"; names never hold a line break, and an answer is never empty: no
        // answer is a release.
        const size_t end = message.find('\n');
        if (end == std::string_view::npos) return;
        const std::string name(message.substr(0, end));
        if (end + 1 == message.size()) return onReleased(name);
        onAnswer(name, std::string(message.substr(end + 1)));
      },
      [this, onResumed = watcher.onResumed] {
        commands_.TryAgainNow();  // it is back
        onResumed();
      });
}

void RedisLedger::Claim(const std::string& name, std::function<void(LedgerClaim)> done) {
  commands_.Run(ClaimScript(),
                {KeyOf("delivery", name), KeyOf("answer", name), KeyOf("lease", name)},
                {kKept, owner_, Milliseconds(lease_)},
                [this, name, done = std::move(done)](std::optional<RedisValue> reply) {
                  // Redis out of reach: mine, with no lease to keep.
                  std::optional<LedgerClaim> claim = reply ? ClaimOf(*reply) : std::nullopt;
                  if (!claim) return done(LedgerClaim{});
                  if (claim->mine) Hold(name);
                  done(std::move(*claim));
                });
}

void RedisLedger::Arrive(const std::string& name, const ArrivalAsk& also,
                         std::function<void(LedgerClaim, ArrivalFound)> done) {
  // The title's claim goes into the title ledger's keys, under its lease.
  auto* titles = also.title.empty() ? nullptr : dynamic_cast<RedisLedger*>(also.titleLedger);
  const std::string follower = also.follower.empty() ? "-" : also.follower;
  const std::string title = titles != nullptr ? also.title : "-";
  const RedisLedger& titleSide = titles != nullptr ? *titles : *this;
  commands_.Run(
      ArriveScript(),
      {KeyOf("delivery", name), KeyOf("answer", name), KeyOf("lease", name),
       KeptKeyOf(prefix_, follower), LimitKeyOf(prefix_, follower), ToldKeyOf(prefix_, follower),
       titleSide.KeyOf("delivery", title), titleSide.KeyOf("answer", title),
       titleSide.KeyOf("lease", title)},
      {kKept, owner_, Milliseconds(lease_), also.takeKept ? "1" : "0",
       std::to_string(also.perMinute),
       std::to_string(std::chrono::milliseconds(FollowerLimit::kWindow).count()), name,
       titles != nullptr ? "1" : "0", titleSide.owner_},
      [this, name, takeKept = also.takeKept, counted = also.perMinute > 0,
       claimsTitle = titles != nullptr, done = std::move(done)](std::optional<RedisValue> reply) {
        std::optional<LedgerClaim> claim;
        if (reply && reply->type == RedisValue::Type::kArray && !reply->elements.empty()) {
          claim = ClaimOf(reply->elements[0]);
        }
        if (!claim) return done(LedgerClaim{}, {});  // out of reach: each part is asked again
        ArrivalFound found;
        if (!claim->mine) return done(std::move(*claim), std::move(found));
        Hold(name);
        std::vector<RedisValue>& parts = reply->elements;
        const auto part = [&](size_t i) -> RedisValue* {
          return i < parts.size() ? &parts[i] : nullptr;
        };
        if (takeKept) {
          found.kept = part(1) ? TakenOf(*part(1)) : KeptAnswers::Taken{};
          if (found.kept->state != KeptAnswers::Taken::State::kNothing) {
            return done(std::move(*claim), std::move(found));
          }
        }
        if (counted && part(2) && part(2)->type == RedisValue::Type::kInteger) {
          found.verdict = VerdictOf(part(2)->integer);
        }
        if (claimsTitle && part(3)) found.title = ClaimOf(*part(3));
        done(std::move(*claim), std::move(found));
      });
}

void RedisLedger::Hold(const std::string& name) {
  leases_[name] = Clock::now();
  RenewLater();
}

void RedisLedger::RenewLater() {
  if (!leases_.empty()) renew_.After(lease_ / 3, [this] { Renew(); });
}

void RedisLedger::Renew() {
  const Clock::time_point oldest = Clock::now() - kLeaseRenewedFor;
  std::erase_if(leases_, [&](const auto& lease) { return lease.second < oldest; });
  if (leases_.empty()) return;
  std::vector<std::string> keys;
  keys.reserve(leases_.size());
  for (const auto& [name, claimed] : leases_) keys.push_back(KeyOf("lease", name));
  // Not reached: the next round tries again, and a lease that lapsed meanwhile may be taken
  // over, which costs a search made twice, never an answer.
  commands_.Run(kRenewScript, keys, {owner_, Milliseconds(lease_)},
                [](std::optional<RedisValue>) {});
  RenewLater();
}

void RedisLedger::Release(const std::string& name, std::function<void()> done) {
  leases_.erase(name);
  commands_.Run(kReleaseScript, {KeyOf("lease", name)}, {owner_, channel_, name + "\n"},
                [done = std::move(done)](std::optional<RedisValue>) { done(); });
}

void RedisLedger::Settle(const std::string& name, std::string answer,
                         std::chrono::milliseconds kept, std::function<void(LedgerSettled)> done) {
  leases_.erase(name);  // the answer is there for anyone who asks
  RunSettle(name, answer, kept,
            [this, name, answer, kept, done = std::move(done)](LedgerSettled settled) {
              if (!settled.reached) {
                // Deliveries waiting elsewhere want it for as long as a delivery's answer is
                // kept, however briefly it is to be stored.
                unsettled_[name] = {answer, kept, Clock::now() + DeliveryRecord::kAnswerKept};
                SettleAgainLater();
              }
              done(settled);
            });
}

void RedisLedger::RunSettle(const std::string& name, const std::string& answer,
                            std::chrono::milliseconds kept,
                            std::function<void(LedgerSettled)> done) {
  // Redis keeps nothing for less than a millisecond.
  const std::string keep = Milliseconds(std::max(kept, std::chrono::milliseconds(1)));
  commands_.Run(
      kSettleScript,
      {KeyOf("answer", name), KeyOf("gaveup", name), KeyOf("delivery", name), KeyOf("lease", name)},
      {answer, keep, channel_, name + "\n" + answer},
      [done = std::move(done)](std::optional<RedisValue> reply) {
        LedgerSettled settled;
        settled.reached = reply.has_value();
        settled.gaveUp = reply && reply->type == RedisValue::Type::kInteger && reply->integer == 1;
        done(settled);
      });
}

void RedisLedger::SettleAgainLater() {
  if (!unsettled_.empty()) settleAgain_.After(kSettleAgainEvery, [this] { SettleAgain(); });
}

void RedisLedger::SettleAgain() {
  const Clock::time_point now = Clock::now();
  std::erase_if(unsettled_, [&](const auto& entry) { return entry.second.until <= now; });
  // One at a time: the first that fails leaves the rest for the next round.
  if (unsettled_.empty()) return;
  const auto [name, entry] = *unsettled_.begin();
  RunSettle(name, entry.answer, entry.kept,
            [this, name = name, answer = entry.answer](LedgerSettled settled) {
              const auto it = unsettled_.find(name);
              // Whether a delivery was given up on no longer matters: the answer went to this
              // instance's own deliveries, and it is too late to send it otherwise.
              if (settled.reached && it != unsettled_.end() && it->second.answer == answer) {
                unsettled_.erase(it);
                return SettleAgain();
              }
              SettleAgainLater();
            });
}

void RedisLedger::GiveUp(const std::string& name, std::function<void(LedgerGiveUp)> done) {
  commands_.Run(kGiveUpScript, {KeyOf("answer", name), KeyOf("gaveup", name)}, {kKept},
                [done = std::move(done)](std::optional<RedisValue> reply) {
                  LedgerGiveUp outcome;
                  outcome.reached = reply.has_value();
                  if (IsString(reply)) outcome.answer = std::move(reply->string);
                  done(std::move(outcome));
                });
}

void RedisLedger::LookUp(const std::vector<std::string>& names,
                         std::function<void(std::vector<LedgerEntry>)> done) {
  struct Gathered {
    std::vector<LedgerEntry> answers;
    size_t batchesLeft = 0;
    std::function<void(std::vector<LedgerEntry>)> done;
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->answers.resize(names.size());
  gathered->batchesLeft = (names.size() + kLookUpBatch - 1) / kLookUpBatch;
  gathered->done = std::move(done);
  if (gathered->batchesLeft == 0) return gathered->done({});
  for (size_t from = 0; from < names.size(); from += kLookUpBatch) {
    const size_t to = std::min(names.size(), from + kLookUpBatch);
    std::vector<std::string> argv = {"MGET"};
    for (size_t i = from; i < to; ++i) {
      argv.push_back(KeyOf("answer", names[i]));
      argv.push_back(KeyOf("lease", names[i]));
    }
    commands_.Command(std::move(argv), [gathered, from, to](std::optional<RedisValue> reply) {
      // Not reached: nothing is known, and every entry stays as it is (claimed, no answer).
      if (reply && reply->elements.size() == 2 * (to - from)) {
        for (size_t i = from; i < to; ++i) {
          RedisValue& answer = reply->elements[2 * (i - from)];
          LedgerEntry& entry = gathered->answers[i];
          if (answer.type == RedisValue::Type::kString) entry.answer = std::move(answer.string);
          entry.claimed = reply->elements[2 * (i - from) + 1].type == RedisValue::Type::kString;
        }
      }
      if (--gathered->batchesLeft == 0) gathered->done(std::move(gathered->answers));
    });
  }
}

}  // namespace qf
