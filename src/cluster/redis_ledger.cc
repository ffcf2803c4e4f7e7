#include "cluster/redis_ledger.h"

#include <random>

#include "delivery/delivery_record.h"
#include "text/lower_hex.h"

namespace qf {
namespace {

// Redis's clock in ms: every instance's comparisons use it.
constexpr std::string_view kNow = R"(
if redis.replicate_commands then redis.replicate_commands() end
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
)";

// KEYS: delivery, answer, lease. ARGV: time to keep (ms), this instance, lease (ms).
// 1 when this call claimed the message first; otherwise {ms since it was first claimed, the
// answer or nil, 1 when this call took the lapsed or released lease over}.
const std::string kClaimScript = std::string(kNow) + R"(
if redis.call('SET', KEYS[1], now, 'NX', 'PX', ARGV[1]) then
  redis.call('SET', KEYS[3], ARGV[2], 'PX', ARGV[3])
  return 1
end
local since = math.max(0, now - (tonumber(redis.call('GET', KEYS[1])) or now))
local answer = redis.call('GET', KEYS[2])
if answer then return {since, answer} end
if redis.call('SET', KEYS[3], ARGV[2], 'NX', 'PX', ARGV[3]) then return {since, false, 1} end
return {since, false})";

// KEYS: leases. ARGV: this instance, lease (ms). Renews those still this instance's.
constexpr std::string_view kRenewScript = R"(
for _, key in ipairs(KEYS) do
  if redis.call('GET', key) == ARGV[1] then redis.call('PEXPIRE', key, ARGV[2]) end
end
return 1)";

// KEYS: lease. ARGV: this instance, channel, message. Gives the lease up when it is this
// instance's and tells the others.
constexpr std::string_view kReleaseScript = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
redis.call('PUBLISH', ARGV[2], ARGV[3])
return 1)";

// KEYS: answer, gaveup, delivery, lease. ARGV: answer, time to keep (ms), channel, message.
// 1 when a delivery was given up on before the answer came. The lease has done its work.
constexpr std::string_view kSettleScript = R"(
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
redis.call('PEXPIRE', KEYS[3], ARGV[2])
redis.call('DEL', KEYS[4])
redis.call('PUBLISH', ARGV[3], ARGV[4])
return redis.call('EXISTS', KEYS[2]))";

// KEYS: answer, gaveup. ARGV: time to keep (ms). The answer when it came first, else nil.
constexpr std::string_view kGiveUpScript = R"(
local answer = redis.call('GET', KEYS[1])
if answer then return answer end
redis.call('SET', KEYS[2], '1', 'PX', ARGV[1])
return false)";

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

}  // namespace

RedisLedger::RedisLedger(asio::io_context& io, const RedisAddress& address, std::string keyPrefix,
                         RedisOutageLog& log, RedisAsyncLink::Resolver resolve,
                         std::chrono::milliseconds lease)
    : prefix_(std::move(keyPrefix)),
      channel_(prefix_ + "answers"),
      owner_(NewOwner()),
      lease_(lease),
      commands_(io, address, log, resolve),
      subscription_(io, address, log, resolve),
      settleAgain_(io),
      renew_(io) {}

RedisLedger::~RedisLedger() = default;

std::string RedisLedger::KeyOf(std::string_view kind, const std::string& name) const {
  std::string key = prefix_;
  key += kind;
  key += ':';
  key += name;
  return key;
}

void RedisLedger::Watch(Watcher watcher) {
  subscription_.Subscribe(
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
  commands_.Command(
      EvalCommand(kClaimScript,
                  {KeyOf("delivery", name), KeyOf("answer", name), KeyOf("lease", name)},
                  {kKept, owner_, Milliseconds(lease_)}),
      [this, name, done = std::move(done)](std::optional<RedisValue> reply) {
        LedgerClaim claim;  // Redis out of reach: mine, with no lease to keep
        if (reply && reply->type == RedisValue::Type::kInteger) {
          Hold(name);
        } else if (reply && reply->type == RedisValue::Type::kArray && !reply->elements.empty() &&
                   reply->elements[0].type == RedisValue::Type::kInteger) {
          std::vector<RedisValue>& parts = reply->elements;
          claim.sinceFirst = std::chrono::milliseconds(parts[0].integer);
          if (parts.size() > 1 && parts[1].type == RedisValue::Type::kString) {
            claim.answer = std::move(parts[1].string);
          }
          claim.mine = parts.size() > 2 && parts[2].type == RedisValue::Type::kInteger;
          if (claim.mine) Hold(name);
        }
        done(std::move(claim));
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
  std::vector<std::string> argv = {"EVAL", std::string(kRenewScript),
                                   std::to_string(leases_.size())};
  for (const auto& [name, claimed] : leases_) argv.push_back(KeyOf("lease", name));
  argv.push_back(owner_);
  argv.push_back(Milliseconds(lease_));
  // Not reached: the next round tries again, and a lease that lapsed meanwhile may be taken
  // over, which costs a search made twice, never an answer.
  commands_.Command(std::move(argv), [](std::optional<RedisValue>) {});
  RenewLater();
}

void RedisLedger::Release(const std::string& name, std::function<void()> done) {
  leases_.erase(name);
  commands_.Command(
      EvalCommand(kReleaseScript, {KeyOf("lease", name)}, {owner_, channel_, name + "\n"}),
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
  commands_.Command(EvalCommand(kSettleScript,
                                {KeyOf("answer", name), KeyOf("gaveup", name),
                                 KeyOf("delivery", name), KeyOf("lease", name)},
                                {answer, keep, channel_, name + "\n" + answer}),
                    [done = std::move(done)](std::optional<RedisValue> reply) {
                      LedgerSettled settled;
                      settled.reached = reply.has_value();
                      settled.gaveUp =
                          reply && reply->type == RedisValue::Type::kInteger && reply->integer == 1;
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
  commands_.Command(
      EvalCommand(kGiveUpScript, {KeyOf("answer", name), KeyOf("gaveup", name)}, {kKept}),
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
