#include "cluster/redis_ledger.h"

#include "callback/delivery_record.h"

namespace qf {
namespace {

// Redis's clock in ms: every instance's comparisons use it.
constexpr std::string_view kNow = R"(
if redis.replicate_commands then redis.replicate_commands() end
local clock = redis.call('TIME')
local now = tonumber(clock[1]) * 1000 + math.floor(tonumber(clock[2]) / 1000)
)";

// KEYS: delivery, answer. ARGV: time to keep (ms).
// 1 when this call claimed the message; otherwise {ms since it was claimed, answer or nil}.
const std::string kClaimScript = std::string(kNow) + R"(
if redis.call('SET', KEYS[1], now, 'NX', 'PX', ARGV[1]) then return 1 end
local first = tonumber(redis.call('GET', KEYS[1])) or now
return {math.max(0, now - first), redis.call('GET', KEYS[2])})";

// KEYS: answer, gaveup, delivery. ARGV: answer, time to keep (ms), channel, message.
// 1 when a delivery was given up on before the answer came.
constexpr std::string_view kSettleScript = R"(
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
redis.call('PEXPIRE', KEYS[3], ARGV[2])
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

constexpr size_t kLookUpBatch = 256;

bool IsString(const std::optional<RedisValue>& value) {
  return value && value->type == RedisValue::Type::kString;
}

}  // namespace

RedisLedger::RedisLedger(asio::io_context& io, const RedisAddress& address, std::string keyPrefix,
                         RedisOutageLog& log, RedisAsyncLink::Resolver resolve)
    : prefix_(std::move(keyPrefix)),
      channel_(prefix_ + "answers"),
      commands_(io, address, log, resolve),
      subscription_(io, address, log, resolve),
      settleAgain_(io) {}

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
      [onAnswer = watcher.onAnswer](std::string_view message) {
        // "<name>\n<answer>"; names never hold a line break.
        const size_t end = message.find('\n');
        if (end == std::string_view::npos) return;
        onAnswer(std::string(message.substr(0, end)), std::string(message.substr(end + 1)));
      },
      [this, onResumed = watcher.onResumed] {
        commands_.TryAgainNow();  // it is back
        onResumed();
      });
}

void RedisLedger::Claim(const std::string& name, std::function<void(LedgerClaim)> done) {
  commands_.Command(
      EvalCommand(kClaimScript, {KeyOf("delivery", name), KeyOf("answer", name)}, {kKept}),
      [done = std::move(done)](std::optional<RedisValue> reply) {
        LedgerClaim claim;  // claimed here, or Redis out of reach: mine
        if (reply && reply->type == RedisValue::Type::kArray && !reply->elements.empty() &&
            reply->elements[0].type == RedisValue::Type::kInteger) {
          claim.mine = false;
          claim.sinceFirst = std::chrono::milliseconds(reply->elements[0].integer);
          if (reply->elements.size() > 1 && reply->elements[1].type == RedisValue::Type::kString) {
            claim.answer = std::move(reply->elements[1].string);
          }
        }
        done(std::move(claim));
      });
}

void RedisLedger::Settle(const std::string& name, std::string answer,
                         std::function<void(LedgerSettled)> done) {
  RunSettle(name, answer, [this, name, answer, done = std::move(done)](LedgerSettled settled) {
    if (!settled.reached) {
      unsettled_[name] = {answer, Clock::now() + DeliveryRecord::kAnswerKept};
      SettleAgainLater();
    }
    done(settled);
  });
}

void RedisLedger::RunSettle(const std::string& name, const std::string& answer,
                            std::function<void(LedgerSettled)> done) {
  commands_.Command(
      EvalCommand(kSettleScript,
                  {KeyOf("answer", name), KeyOf("gaveup", name), KeyOf("delivery", name)},
                  {answer, kKept, channel_, name + "\n" + answer}),
      [done = std::move(done)](std::optional<RedisValue> reply) {
        LedgerSettled settled;
        settled.reached = reply.has_value();
        settled.gaveUp = reply && reply->type == RedisValue::Type::kInteger && reply->integer == 1;
        done(settled);
      });
}

void RedisLedger::SettleAgainLater() {
  if (settlingAgain_ || unsettled_.empty()) return;
  settlingAgain_ = true;
  settleAgain_.expires_after(kSettleAgainEvery);
  settleAgain_.async_wait([this, alive = std::weak_ptr<char>(alive_)](std::error_code error) {
    if (error || alive.expired()) return;
    settlingAgain_ = false;
    SettleAgain();
  });
}

void RedisLedger::SettleAgain() {
  const Clock::time_point now = Clock::now();
  std::erase_if(unsettled_, [&](const auto& entry) { return entry.second.second <= now; });
  // One at a time: the first that fails leaves the rest for the next round.
  if (unsettled_.empty()) return;
  const auto [name, entry] = *unsettled_.begin();
  RunSettle(name, entry.first, [this, name = name, answer = entry.first](LedgerSettled settled) {
    const auto it = unsettled_.find(name);
    // Whether a delivery was given up on no longer matters: the answer went to this instance's
    // own deliveries, and it is too late to send it otherwise.
    if (settled.reached && it != unsettled_.end() && it->second.first == answer) {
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
                         std::function<void(std::vector<std::optional<std::string>>)> done) {
  struct Gathered {
    std::vector<std::optional<std::string>> answers;
    size_t batchesLeft = 0;
    std::function<void(std::vector<std::optional<std::string>>)> done;
  };
  auto gathered = std::make_shared<Gathered>();
  gathered->answers.resize(names.size());
  gathered->batchesLeft = (names.size() + kLookUpBatch - 1) / kLookUpBatch;
  gathered->done = std::move(done);
  if (gathered->batchesLeft == 0) return gathered->done({});
  for (size_t from = 0; from < names.size(); from += kLookUpBatch) {
    const size_t to = std::min(names.size(), from + kLookUpBatch);
    std::vector<std::string> argv = {"MGET"};
    for (size_t i = from; i < to; ++i) argv.push_back(KeyOf("answer", names[i]));
    commands_.Command(std::move(argv), [gathered, from, to](std::optional<RedisValue> reply) {
      if (reply && reply->elements.size() == to - from) {
        for (size_t i = from; i < to; ++i) {
          RedisValue& answer = reply->elements[i - from];
          if (answer.type == RedisValue::Type::kString) {
            gathered->answers[i] = std::move(answer.string);
          }
        }
      }
      if (--gathered->batchesLeft == 0) gathered->done(std::move(gathered->answers));
    });
  }
}

}  // namespace qf
