// libcurl's multi interface driven by an Asio loop: transfers wait on the loop's reactor and
// timers, never on a thread of their own. The caller prepares each easy handle (its address,
// options and receivers); the driver owns the connections, which are kept and reused between
// transfers to the same host, at most `connectionsPerHost` at once to one host (a transfer over
// it waits in libcurl's queue, within its own time-outs).
//
// Sockets: every socket libcurl opens for a connection is opened and closed here
// (CURLOPT_OPENSOCKETFUNCTION and CURLOPT_CLOSESOCKETFUNCTION), so a socket is watched from its
// opening to its closing whatever libcurl says of it in between, and its wrapper is gone before
// its number can be reused. A descriptor libcurl announces without opening it here (a name
// resolver's own) is watched without being owned, until CURL_POLL_REMOVE or until libcurl
// announces that number afresh. Each armed wait carries its socket's generation: a wait that
// outlives its socket does nothing.
//
// libcurl is never called from inside its own callbacks (curl_multi_assign aside, which is made
// for that): what they ask for runs on the loop, afterwards.
//
// Threads: the loop's only: every member, and every completion, runs there. The driver must be
// destroyed on the loop's thread or once the loop no longer runs; it must outlive every easy
// handle it was given until that handle's completion has run.
#pragma once

#include <curl/curl.h>

#include <asio.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>

namespace qf {

class CurlMultiDriver {
 public:
  // Called once with how the transfer ended; CURLE_ABORTED_BY_CALLBACK when it was cancelled or
  // the driver stopped. The easy handle is no longer the driver's by then.
  using Done = std::function<void(CURLcode)>;

  struct Limits {
    long connectionsPerHost = 0;  // 0: no cap
  };

  CurlMultiDriver(asio::io_context& io, Limits limits);
  ~CurlMultiDriver();  // Stop, then every connection closed
  CurlMultiDriver(const CurlMultiDriver&) = delete;
  CurlMultiDriver& operator=(const CurlMultiDriver&) = delete;

  // Starts `easy` (its socket options are set here); `done` runs on the loop, never inside this
  // call. False, with `done` never to run, when the driver has stopped or libcurl refuses it.
  bool Add(CURL* easy, Done done);
  // Ends `easy` now, if it is still running: its `done` runs (on the loop, later) with
  // CURLE_ABORTED_BY_CALLBACK.
  void Cancel(CURL* easy);
  // Ends every running transfer as Cancel does and refuses every later one. Connections stay
  // open until the driver is destroyed.
  void Stop();
  // From now on; connections open beyond a lower cap close as their transfers end.
  void SetLimits(Limits limits);

  size_t running() const { return transfers_.size(); }
  // Descriptors watched now, owned or not: for tests.
  size_t watched() const { return sockets_.size(); }

 private:
  struct Watch;

  // libcurl's callbacks.
  static int OnSocket(CURL* easy, curl_socket_t fd, int what, void* self, void* socketp);
  static int OnTimer(CURLM* multi, long timeoutMs, void* self);
  static curl_socket_t OnOpen(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnClose(void* self, curl_socket_t fd);

  Watch& WatchFresh(curl_socket_t fd, bool owned);
  void Unwatch(curl_socket_t fd);
  void Arm(curl_socket_t fd, Watch& watch);
  void OnReady(curl_socket_t fd, std::uint64_t generation, int direction, std::error_code error);
  void Act(curl_socket_t fd, int direction);
  void CollectFinished();
  void Finish(CURL* easy, CURLcode code);

  asio::io_context& io_;
  CURLM* multi_ = nullptr;
  asio::steady_timer timer_;
  std::uint64_t timerGeneration_ = 0;
  std::uint64_t nextGeneration_ = 1;
  bool stopped_ = false;
  std::unordered_map<curl_socket_t, Watch> sockets_;
  std::unordered_map<CURL*, Done> transfers_;
  // Dropped when the driver goes: a handler posted earlier then does nothing.
  std::shared_ptr<char> alive_ = std::make_shared<char>();
};

}  // namespace qf
