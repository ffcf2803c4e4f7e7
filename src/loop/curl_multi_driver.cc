#include "loop/curl_multi_driver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "loop/curl_global.h"

namespace qf {
namespace {

void* AsSocketp(std::uint64_t generation) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(generation));
}

}  // namespace

// One descriptor watched: its wrapper (which never closes it: release() before it goes), what
// libcurl wants of it, and which waits are armed.
struct CurlMultiDriver::Watch {
  std::unique_ptr<asio::posix::stream_descriptor> descriptor;
  std::uint64_t generation = 0;
  bool owned = false;  // opened here, closed here
  int wanted = 0;      // CURL_POLL_IN, CURL_POLL_OUT or both; 0: not watched for now
  bool reading = false;
  bool writing = false;
};

CurlMultiDriver::CurlMultiDriver(asio::io_context& io, Limits limits) : io_(io), timer_(io) {
  InitialiseCurlOnce();
  multi_ = curl_multi_init();
  if (multi_ == nullptr) {
    stopped_ = true;
    return;
  }
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, OnSocket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, OnTimer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  SetLimits(limits);
}

void CurlMultiDriver::SetLimits(Limits limits) {
  if (multi_ != nullptr) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS,
                      std::max(0L, limits.connectionsPerHost));
  }
}

CurlMultiDriver::~CurlMultiDriver() {
  Stop();
  alive_.reset();
  // Closes the kept connections, through OnClose while the table is still here.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  for (auto& [fd, watch] : sockets_) {
    std::error_code ignored;
    watch.descriptor->cancel(ignored);
    watch.descriptor->release();
    if (watch.owned) ::close(fd);
  }
}

bool CurlMultiDriver::Add(CURL* easy, Done done) {
  if (stopped_) return false;
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OnOpen);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, OnClose);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) return false;
  // Adding arms libcurl's timer at 0: the transfer starts on the loop's next turn.
  transfers_.emplace(easy, std::move(done));
  return true;
}

void CurlMultiDriver::Cancel(CURL* easy) {
  if (transfers_.contains(easy)) Finish(easy, CURLE_ABORTED_BY_CALLBACK);
}

void CurlMultiDriver::Stop() {
  stopped_ = true;
  std::vector<CURL*> running;
  running.reserve(transfers_.size());
  for (const auto& [easy, done] : transfers_) running.push_back(easy);
  for (CURL* easy : running) Finish(easy, CURLE_ABORTED_BY_CALLBACK);
  timer_.cancel();
  ++timerGeneration_;
}

int CurlMultiDriver::OnSocket(CURL*, curl_socket_t fd, int what, void* self, void* socketp) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  auto found = driver.sockets_.find(fd);
  if (what == CURL_POLL_REMOVE) {
    if (found == driver.sockets_.end()) return 0;  // never announced, or already forgotten
    if (found->second.owned) {
      // A kept connection: unwatched until it is used again or closed (OnClose).
      found->second.wanted = 0;
      std::error_code ignored;
      found->second.descriptor->cancel(ignored);
    } else {
      driver.Unwatch(fd);
    }
    return 0;
  }
  // libcurl gives back what was assigned to a socket it knows. A socket opened here is the one
  // under its number until OnClose; anyone else's whose number libcurl announces afresh (its
  // `socketp` not this watch's) was closed unannounced and the number taken again.
  Watch* watch = found != driver.sockets_.end() ? &found->second : nullptr;
  if (watch != nullptr && !watch->owned && socketp != AsSocketp(watch->generation)) {
    watch = nullptr;
  }
  if (watch == nullptr) watch = &driver.WatchFresh(fd, false);
  if (socketp != AsSocketp(watch->generation)) {
    curl_multi_assign(driver.multi_, fd, AsSocketp(watch->generation));
  }
  watch->wanted = what & (CURL_POLL_IN | CURL_POLL_OUT);
  driver.Arm(fd, *watch);
  return 0;
}

int CurlMultiDriver::OnTimer(CURLM*, long timeoutMs, void* self) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  const std::uint64_t generation = ++driver.timerGeneration_;
  driver.timer_.cancel();
  if (timeoutMs < 0 || driver.stopped_) return 0;  // -1: no timer wanted
  // 0 means "on the loop's next turn": never from inside libcurl's own call.
  driver.timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  driver.timer_.async_wait(
      [&driver, generation, alive = std::weak_ptr<char>(driver.alive_)](std::error_code error) {
        if (error || alive.expired() || generation != driver.timerGeneration_) return;
        driver.Act(CURL_SOCKET_TIMEOUT, 0);
      });
  return 0;
}

curl_socket_t CurlMultiDriver::OnOpen(void* self, curlsocktype, curl_sockaddr* address) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  // A number libcurl took back earlier without saying so (a resolver's descriptor) is this
  // socket's now: the old wrapper goes first.
  if (driver.sockets_.contains(fd)) driver.Unwatch(fd);
  driver.WatchFresh(fd, true);
  return fd;
}

int CurlMultiDriver::OnClose(void* self, curl_socket_t fd) {
  auto& driver = *static_cast<CurlMultiDriver*>(self);
  // The wrapper goes before the number can be given to anyone else.
  driver.Unwatch(fd);
  return ::close(fd);
}

CurlMultiDriver::Watch& CurlMultiDriver::WatchFresh(curl_socket_t fd, bool owned) {
  if (sockets_.contains(fd)) Unwatch(fd);
  Watch& watch = sockets_[fd];
  watch.descriptor = std::make_unique<asio::posix::stream_descriptor>(io_);
  std::error_code error;
  watch.descriptor->assign(fd, error);
  watch.generation = nextGeneration_++;
  watch.owned = owned;
  return watch;
}

void CurlMultiDriver::Unwatch(curl_socket_t fd) {
  const auto found = sockets_.find(fd);
  if (found == sockets_.end()) return;
  std::error_code ignored;
  found->second.descriptor->cancel(ignored);
  // Not closed here: an owned socket is closed by OnClose, anyone else's by its owner.
  found->second.descriptor->release();
  sockets_.erase(found);
}

void CurlMultiDriver::Arm(curl_socket_t fd, Watch& watch) {
  const auto arm = [&](asio::posix::descriptor_base::wait_type type, int direction, bool& armed) {
    armed = true;
    watch.descriptor->async_wait(type,
                                 [this, fd, generation = watch.generation, direction,
                                  alive = std::weak_ptr<char>(alive_)](std::error_code error) {
                                   if (alive.expired()) return;
                                   OnReady(fd, generation, direction, error);
                                 });
  };
  if ((watch.wanted & CURL_POLL_IN) && !watch.reading) {
    arm(asio::posix::descriptor_base::wait_read, CURL_CSELECT_IN, watch.reading);
  }
  if ((watch.wanted & CURL_POLL_OUT) && !watch.writing) {
    arm(asio::posix::descriptor_base::wait_write, CURL_CSELECT_OUT, watch.writing);
  }
}

void CurlMultiDriver::OnReady(curl_socket_t fd, std::uint64_t generation, int direction,
                              std::error_code error) {
  const auto found = sockets_.find(fd);
  if (found == sockets_.end() || found->second.generation != generation) return;  // outlived
  Watch& watch = found->second;
  (direction == CURL_CSELECT_IN ? watch.reading : watch.writing) = false;
  if (error == asio::error::operation_aborted) {
    // Cancelled to stop watching, or to be armed again for what libcurl wants now.
    Arm(fd, watch);
    return;
  }
  const int wantedAs = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if (!(watch.wanted & wantedAs)) return;
  Act(fd, error ? CURL_CSELECT_ERR : direction);
  // What libcurl wants of the socket now, if it is still the same one.
  const auto again = sockets_.find(fd);
  if (again != sockets_.end() && again->second.generation == generation) Arm(fd, again->second);
}

void CurlMultiDriver::Act(curl_socket_t fd, int direction) {
  int running = 0;
  curl_multi_socket_action(multi_, fd, direction, &running);
  CollectFinished();
}

void CurlMultiDriver::CollectFinished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE) Finish(message->easy_handle, message->data.result);
  }
}

void CurlMultiDriver::Finish(CURL* easy, CURLcode code) {
  const auto found = transfers_.find(easy);
  if (found == transfers_.end()) return;
  Done done = std::move(found->second);
  transfers_.erase(found);
  curl_multi_remove_handle(multi_, easy);
  // Never inside the caller's own call (Cancel, Stop) nor inside libcurl's.
  asio::post(io_, [done = std::move(done), code] { done(code); });
}

}  // namespace qf
