#include "net/loop_transfers.h"

#include <curl/curl.h>

#include <mutex>
#include <optional>

#include "net/prepared_transfer.h"

namespace qf {
namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The host and port a direct transfer connects to, when its host is a name to look up; nothing
// for an address written as such, a transfer through a proxy (which libcurl looks up itself), or
// an address libcurl will refuse anyway.
struct NamedHost {
  std::string host;
  std::string port;
};
std::optional<NamedHost> NamedHostOf(const HttpTransfer& transfer) {
  if (!transfer.proxy.empty()) return std::nullopt;
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, transfer.url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* host = nullptr;
  char* port = nullptr;
  std::optional<NamedHost> named;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(url.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::error_code error;
    const std::string_view name(host);
    asio::ip::make_address(name, error);
    if (error && !name.starts_with('[')) named = NamedHost{std::string(name), port};
  }
  curl_free(host);
  curl_free(port);
  return named;
}

struct ListCleanup {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

struct LoopTransfers::Door {
  std::mutex mutex;
  asio::io_context* io = nullptr;  // guarded by mutex; null once the transfers are gone

  // Any thread: runs `task` on the loop, if the transfers are still there.
  void Post(std::function<void()> task) {
    std::lock_guard lock(mutex);
    // Queued, never run here: the lock guards the loop's existence, not the task.
    if (io != nullptr) asio::post(*io, std::move(task));
  }
};

struct LoopTransfers::Flight {
  const HttpTransfer* transfer;
  CallContext context;
  Done done;
  std::uint64_t hook = 0;                      // the cancellation's hook, while there is one
  std::unique_ptr<PreparedTransfer> prepared;  // once launched
  std::unique_ptr<curl_slist, ListCleanup> resolve;
  std::unique_ptr<asio::steady_timer> lookupDeadline;  // while the host is looked up
};

LoopTransfers::LoopTransfers(asio::io_context& io, Limits limits, HostLookup::Resolve resolve)
    : io_(io),
      driver_(io, {limits.connectionsPerHost}),
      lookup_(io, std::move(resolve)),
      door_(std::make_shared<Door>()) {
  door_->io = &io;
}

LoopTransfers::~LoopTransfers() {
  {
    std::lock_guard lock(door_->mutex);
    door_->io = nullptr;
  }
  Stop();
}

void LoopTransfers::Start(const HttpTransfer& transfer, const CallContext& context, Done done) {
  const std::uint64_t id = ++nextId_;
  auto flight = std::make_unique<Flight>();
  flight->transfer = &transfer;
  flight->context = context;
  flight->done = std::move(done);
  Flight& mine = *flight;
  flights_.emplace(id, std::move(flight));
  if (stopped_)
    return asio::post(io_, [this, id, alive = std::weak_ptr<char>(alive_)] {
      if (!alive.expired()) End(id, TransferOutcome::kCancelled);
    });

  TransferCancellation* cancellation = context.cancellation;
  if (cancellation != nullptr) {
    // Whoever cancels, the transfer ends on the loop.
    mine.hook =
        cancellation->OnCancel([door = door_, this, id, alive = std::weak_ptr<char>(alive_)] {
          door->Post([this, id, alive] {
            if (!alive.expired()) End(id, TransferOutcome::kCancelled);
          });
        });
  }
  const std::optional<NamedHost> named = NamedHostOf(transfer);
  if (!named)
    return asio::post(io_, [this, id, alive = std::weak_ptr<char>(alive_)] {
      if (!alive.expired()) Launch(id, "");
    });
  // While its host is looked up the deadline is this timer's; once launched, libcurl's own
  // time-out (set from the same deadline) takes over.
  if (cancellation != nullptr &&
      cancellation->deadline() != TransferCancellation::Clock::time_point::max()) {
    mine.lookupDeadline = std::make_unique<asio::steady_timer>(io_, cancellation->deadline());
    mine.lookupDeadline->async_wait(
        [this, id, alive = std::weak_ptr<char>(alive_)](std::error_code error) {
          if (!error && !alive.expired()) End(id, TransferOutcome::kTimedOut);
        });
  }
  lookup_.Find(named->host, [this, id, named = *named, alive = std::weak_ptr<char>(alive_)](
                                const std::vector<std::string>& addresses) {
    if (alive.expired()) return;
    if (addresses.empty()) return End(id, TransferOutcome::kFailed);  // not found
    std::string line = named.host + ":" + named.port + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
      const bool v6 = addresses[i].find(':') != std::string::npos;
      line += (i > 0 ? "," : "") + (v6 ? "[" + addresses[i] + "]" : addresses[i]);
    }
    Launch(id, line);
  });
}

void LoopTransfers::Launch(std::uint64_t id, const std::string& resolveLine) {
  const auto found = flights_.find(id);
  if (found == flights_.end()) return;  // ended while it was looked up
  Flight& flight = *found->second;
  flight.lookupDeadline.reset();
  // Prepared now, so that its time-outs count from here to the deadline.
  flight.prepared = std::make_unique<PreparedTransfer>(*flight.transfer, flight.context,
                                                       PreparedTransfer::Sockets::kDriver);
  CURL* easy = flight.prepared->handle();
  if (easy == nullptr) return Complete(found, flight.prepared->Failed());
  if (!resolveLine.empty()) {
    // The addresses found, so that libcurl looks nothing up itself.
    flight.resolve.reset(curl_slist_append(nullptr, resolveLine.c_str()));
    curl_easy_setopt(easy, CURLOPT_RESOLVE, flight.resolve.get());
  }
  const bool added =
      driver_.Add(easy, [this, id, alive = std::weak_ptr<char>(alive_)](CURLcode code) {
        if (!alive.expired()) Finished(id, code);
      });
  if (!added) {
    TransferResult refused;
    refused.outcome = stopped_ ? TransferOutcome::kCancelled : TransferOutcome::kNoResources;
    Complete(found, std::move(refused));
  }
}

void LoopTransfers::End(std::uint64_t id, TransferOutcome outcome) {
  const auto found = flights_.find(id);
  if (found == flights_.end()) return;
  // Out of the driver at once; the completion it may have posted then finds nothing.
  if (found->second->prepared && found->second->prepared->handle() != nullptr) {
    driver_.Cancel(found->second->prepared->handle());
  }
  TransferResult ended;
  ended.outcome = outcome;
  Complete(found, std::move(ended));
}

void LoopTransfers::Finished(std::uint64_t id, CURLcode code) {
  const auto found = flights_.find(id);
  if (found == flights_.end()) return;
  Complete(found, found->second->prepared->Finish(code));
}

void LoopTransfers::Complete(
    std::unordered_map<std::uint64_t, std::unique_ptr<Flight>>::iterator found,
    TransferResult result) {
  std::unique_ptr<Flight> flight = std::move(found->second);
  flights_.erase(found);
  if (flight->hook != 0) flight->context.cancellation->ForgetHook(flight->hook);
  flight->done(std::move(result));
}

void LoopTransfers::Stop() {
  stopped_ = true;
  std::vector<std::uint64_t> ids;
  ids.reserve(flights_.size());
  for (const auto& [id, flight] : flights_) ids.push_back(id);
  for (const std::uint64_t id : ids) End(id, TransferOutcome::kCancelled);
  driver_.Stop();
}

}  // namespace qf
