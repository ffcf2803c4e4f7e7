#include "cluster/redis_delivery_record.h"

#include <openssl/sha.h>

#include "cluster/answer_codec.h"
#include "text/lower_hex.h"
#include "text/unix_timestamp.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

constexpr size_t kHashLength = 2 * SHA_DIGEST_LENGTH;

// The waiting delivery's answer when the instance working on the message never published one.
const Answer kUnanswered{Text(), false, "repeated delivery", "unanswered elsewhere, no reply", {}};

// KEYS: delivery, answer. ARGV: first arrival (Unix ms), time to keep (ms).
// 1 when this call claimed the message; otherwise {first arrival, answer or nil}.
constexpr std::string_view kClaimScript = R"(
if redis.call('SET', KEYS[1], ARGV[1], 'NX', 'PX', ARGV[2]) then return 1 end
return {redis.call('GET', KEYS[1]), redis.call('GET', KEYS[2])})";

// KEYS: answer, gaveup, delivery. ARGV: answer, time to keep (ms), channel, message.
// 1 when a delivery was given up on before the answer came.
constexpr std::string_view kFinishScript = R"(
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

std::string HashOf(const std::string& key) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
  return LowerHex(digest, sizeof digest);
}

const std::string kKept = std::to_string(
    std::chrono::duration_cast<std::chrono::milliseconds>(DeliveryRecord::kAnswerKept).count());

}  // namespace

RedisDeliveryRecord::RedisDeliveryRecord(RedisLink& link, RedisOutageLog& log,
                                         std::string keyPrefix,
                                         std::chrono::milliseconds unansweredAfter)
    : link_(link),
      prefix_(std::move(keyPrefix)),
      channel_(prefix_ + "answers"),
      unansweredAfter_(unansweredAfter),
      subscription_(link.address(), channel_, log,
                    {[this](std::string_view message) { OnPublished(message); },
                     [this] {
                       link_.TryAgainNow();  // it is back
                       LookUpWaiting();
                     },
                     [this] { OnTick(); }}) {}

RedisDeliveryRecord::~RedisDeliveryRecord() = default;

std::string RedisDeliveryRecord::KeyOf(std::string_view kind, const std::string& hash) const {
  std::string key = prefix_;
  key += kind;
  key += ':';
  key += hash;
  return key;
}

DeliveryRecord::Arrival RedisDeliveryRecord::Arrive(const std::string& key, Clock::time_point now,
                                                    Waiter waiter) {
  const std::string hash = HashOf(key);
  Arrival arrival = local_.Arrive(hash, now, std::move(waiter));
  if (!arrival.first) return arrival;  // this instance knows the message already
  // Waiting before asking, so that an answer published meanwhile is not missed.
  {
    std::lock_guard lock(waitingMutex_);
    waiting_[hash] = now + unansweredAfter_;
  }
  const long long nowMs = UnixMilliseconds();
  const std::optional<RedisValue> claim =
      link_.Eval(kClaimScript, {KeyOf("delivery", hash), KeyOf("answer", hash)},
                 {std::to_string(nowMs), kKept});
  const bool elsewhere = claim && claim->type == RedisValue::Type::kArray &&
                         claim->elements.size() == 2 &&
                         claim->elements[0].type == RedisValue::Type::kString;
  if (!elsewhere) {  // claimed here, or Redis unreachable: the work is done here
    StopWaiting(hash);
    return arrival;
  }
  arrival.first = false;
  // The first arrival on this instance's clock; the clocks of instances agree closely enough
  // to tell a delivery that comes 9 s after the first.
  long long firstMs = nowMs;
  try {
    firstMs = std::min(nowMs, std::stoll(claim->elements[0].string));
  } catch (const std::exception&) {
    // Not written by this program: taken as arriving now.
  }
  arrival.firstArrival = now - std::chrono::milliseconds(nowMs - firstMs);
  local_.MoveFirstArrival(hash, arrival.firstArrival);
  const RedisValue& stored = claim->elements[1];
  if (stored.type == RedisValue::Type::kString) {
    StopWaiting(hash);
    local_.FinishWaiting(hash, DecodeAnswer(stored.string).value_or(kUnanswered), now);
  }
  return arrival;
}

bool RedisDeliveryRecord::GiveUp(const std::string& key, std::uint64_t ticket) {
  const std::string hash = HashOf(key);
  std::optional<Waiter> waiter = local_.TakeWaiter(hash, ticket);
  if (!waiter) return false;
  const std::optional<RedisValue> stored =
      link_.Eval(kGiveUpScript, {KeyOf("answer", hash), KeyOf("gaveup", hash)}, {kKept});
  if (stored && stored->type == RedisValue::Type::kString) {
    // The answer came first: the delivery gets it after all.
    (*waiter)(DecodeAnswer(stored->string).value_or(kUnanswered));
    return false;
  }
  local_.MarkGivenUp(hash);
  return true;
}

bool RedisDeliveryRecord::Finish(const std::string& key, const Answer& answer,
                                 Clock::time_point now) {
  const std::string hash = HashOf(key);
  const std::string encoded = EncodeAnswer(answer);
  bool gaveUpElsewhere = false;
  if (!Publish(hash, encoded, &gaveUpElsewhere)) {
    std::lock_guard lock(unpublishedMutex_);
    unpublished_[hash] = {encoded, now + kAnswerKept};
  }
  // After Redis, so that GiveUp here and elsewhere sees the same order.
  const bool gaveUpHere = local_.Finish(hash, answer, now);
  StopWaiting(hash);
  return gaveUpElsewhere || gaveUpHere;
}

bool RedisDeliveryRecord::Publish(const std::string& hash, const std::string& encoded,
                                  bool* gaveUp) {
  const std::optional<RedisValue> reply = link_.Eval(
      kFinishScript, {KeyOf("answer", hash), KeyOf("gaveup", hash), KeyOf("delivery", hash)},
      {encoded, kKept, channel_, hash + encoded});
  if (!reply) return false;
  *gaveUp = reply->type == RedisValue::Type::kInteger && reply->integer == 1;
  return true;
}

void RedisDeliveryRecord::OnPublished(std::string_view message) {
  if (message.size() < kHashLength) return;
  const std::string hash(message.substr(0, kHashLength));
  {
    std::lock_guard lock(waitingMutex_);
    if (waiting_.erase(hash) == 0) return;  // nobody here waits for it
  }
  local_.FinishWaiting(hash, DecodeAnswer(message.substr(kHashLength)).value_or(kUnanswered),
                       Clock::now());
}

void RedisDeliveryRecord::LookUpWaiting() {
  std::vector<std::string> hashes;
  {
    std::lock_guard lock(waitingMutex_);
    for (const auto& [hash, until] : waiting_) hashes.push_back(hash);
  }
  // One MGET for many, so that a crowd of waiting deliveries costs one round trip.
  constexpr size_t kBatch = 256;
  for (size_t from = 0; from < hashes.size(); from += kBatch) {
    const size_t to = std::min(hashes.size(), from + kBatch);
    std::vector<std::string> keys;
    for (size_t i = from; i < to; ++i) keys.push_back(KeyOf("answer", hashes[i]));
    std::vector<std::string_view> argv = {"MGET"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    const std::optional<RedisValue> stored = link_.Command(argv);
    if (!stored || stored->elements.size() != to - from) return;  // unreachable: later
    for (size_t i = from; i < to; ++i) {
      const RedisValue& answer = stored->elements[i - from];
      if (answer.type != RedisValue::Type::kString) continue;
      StopWaiting(hashes[i]);
      local_.FinishWaiting(hashes[i], DecodeAnswer(answer.string).value_or(kUnanswered),
                           Clock::now());
    }
  }
}

void RedisDeliveryRecord::OnTick() {
  PublishAgain();
  const Clock::time_point now = Clock::now();
  if (now >= nextLookUp_) {
    nextLookUp_ = now + kLookUpEvery;
    LookUpWaiting();
  }
  GiveUpUnanswered();
}

void RedisDeliveryRecord::PublishAgain() {
  std::map<std::string, std::pair<std::string, Clock::time_point>> unpublished;
  {
    std::lock_guard lock(unpublishedMutex_);
    unpublished.swap(unpublished_);
  }
  const Clock::time_point now = Clock::now();
  bool reachable = true;
  for (auto it = unpublished.begin(); it != unpublished.end();) {
    // Whether a delivery was given up on no longer matters: the answer went to this instance's
    // own deliveries, and it is too late to send it otherwise.
    bool gaveUp = false;
    if (it->second.second <= now || (reachable && Publish(it->first, it->second.first, &gaveUp))) {
      it = unpublished.erase(it);
      continue;
    }
    reachable = false;  // the rest wait for the next tick
    ++it;
  }
  if (unpublished.empty()) return;
  std::lock_guard lock(unpublishedMutex_);
  unpublished_.merge(unpublished);  // a newer answer for the same message stays
}

void RedisDeliveryRecord::GiveUpUnanswered() {
  const Clock::time_point now = Clock::now();
  std::vector<std::string> hashes;
  {
    std::lock_guard lock(waitingMutex_);
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->second > now) {
        ++it;
        continue;
      }
      hashes.push_back(it->first);
      it = waiting_.erase(it);
    }
  }
  for (const std::string& hash : hashes) local_.FinishWaiting(hash, kUnanswered, now);
}

void RedisDeliveryRecord::StopWaiting(const std::string& hash) {
  std::lock_guard lock(waitingMutex_);
  waiting_.erase(hash);
}

}  // namespace qf
