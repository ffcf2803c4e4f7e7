#include "cluster/redis_token_store.h"

#include <openssl/rand.h>

#include <thread>

#include "text/lower_hex.h"
#include "text/unix_timestamp.h"

namespace qf {
namespace {

// KEYS: the lock. ARGV: the nonce it was taken with.
constexpr std::string_view kReleaseScript = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0)";

// A value no other instance's lock holds; without random bytes, the time and the thread make
// one unlikely to repeat.
std::string Nonce() {
  unsigned char random[16];
  if (RAND_bytes(random, sizeof random) != 1) {
    return std::to_string(UnixMilliseconds()) + "-" +
           std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()));
  }
  return LowerHex(random, sizeof random);
}

}  // namespace

RedisTokenStore::RedisTokenStore(RedisLink& link, std::string keyPrefix)
    : link_(link), prefix_(std::move(keyPrefix)) {}

std::string RedisTokenStore::Get(std::string_view account,
                                 const std::function<FetchedToken()>& fetch,
                                 std::string_view rejected, const Stop& stop) {
  const std::string tokenKey = prefix_ + "token:" + std::string(account);
  return local_.Get(
      account, [&] { return Shared(tokenKey, fetch, rejected, stop); }, rejected, stop);
}

std::optional<FetchedToken> RedisTokenStore::Stored(const std::string& tokenKey,
                                                    std::string_view rejected) {
  const std::optional<RedisValue> value = link_.Command({"GET", tokenKey});
  if (!value) return std::nullopt;
  if (value->type != RedisValue::Type::kString) return FetchedToken();
  const std::string& text = value->string;
  const size_t space = text.find(' ');
  long long expiresMs = 0;
  try {
    expiresMs = std::stoll(text.substr(0, space));
  } catch (const std::exception&) {
    return FetchedToken();  // not written by this program: fetched anew
  }
  FetchedToken stored;
  if (space == std::string::npos || space + 1 == text.size()) return stored;
  const std::string token = text.substr(space + 1);
  const auto left = std::chrono::milliseconds(expiresMs - UnixMilliseconds());
  if (token == rejected || left <= kRenewBefore) return stored;
  stored.token = token;
  stored.expiresIn = std::chrono::duration_cast<std::chrono::seconds>(left);
  return stored;
}

void RedisTokenStore::Store(const std::string& tokenKey, const FetchedToken& fresh) {
  const auto lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(fresh.expiresIn);
  if (fresh.token.empty() || lifetime.count() <= 0) return;
  link_.Command({"SET", tokenKey,
                 std::to_string(UnixMilliseconds() + lifetime.count()) + " " + fresh.token, "PX",
                 std::to_string(lifetime.count())});
}

FetchedToken RedisTokenStore::Shared(const std::string& tokenKey,
                                     const std::function<FetchedToken()>& fetch,
                                     std::string_view rejected, const Stop& stop) {
  const std::string lockKey = tokenKey + ":lock";
  const std::string nonce = Nonce();
  const std::string held =
      std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(kLockHeld).count());
  // A lock whose holder died expires after kLockHeld; by then this loop takes it.
  const auto deadline = std::chrono::steady_clock::now() + kLockHeld + kLockHeld / 10;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<FetchedToken> stored = Stored(tokenKey, rejected);
    if (!stored) return fetch();  // Redis unreachable: on our own
    if (!stored->token.empty()) return *stored;
    const std::optional<RedisValue> taken =
        link_.Command({"SET", lockKey, nonce, "NX", "PX", held});
    if (!taken) return fetch();
    if (taken->type == RedisValue::Type::kString) {
      // Another instance may have stored a token between the look and the lock.
      stored = Stored(tokenKey, rejected);
      FetchedToken fresh;
      if (stored && !stored->token.empty()) {
        fresh = *stored;
      } else {
        try {
          fresh = fetch();
        } catch (...) {
          fresh = FetchedToken();  // the lock is let go all the same
        }
        Store(tokenKey, fresh);
      }
      link_.Eval(kReleaseScript, {lockKey}, {nonce});
      return fresh;
    }
    // Another instance is fetching.
    if (const char* why = stop ? stop() : nullptr) {
      LogTokenWaitStopped(why);
      return FetchedToken();
    }
    std::this_thread::sleep_for(kPoll);
  }
  LogTokenWaitStopped("another instance's fetch took longer than its lock is held");
  return FetchedToken();
}

}  // namespace qf
