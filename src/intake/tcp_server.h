// The endpoint's TCP side over Asio: accepts connections, reassembles each request
// (intake/request_assembler.h) and hands it over whole with a ReplySlot, through which the
// answer goes back from any thread.
//
// A connection is taken with accept4 and first read and written without waiting on the socket as
// accepted; Asio's reactor takes the socket over only when a read or write must wait, so a request
// answered at once costs no registration with it.
//
// One I/O thread runs the io_context given to the constructor. Every connection has a deadline: a
// request still incomplete after kRequestTimeout is closed without an answer, and a client that
// does not close within kLingerTimeout of its answer is closed.
//
// A connection is in one phase at a time:
//
//   reading    the request is being read (deadline kRequestTimeout)
//     -> answering   it is complete and handed to the RequestHandler; no read waits meanwhile
//     -> closed      a read failed, the client closed, the request is too large, or the deadline
//   answering  waiting for SendAndClose (no deadline: answers take what they take)
//     -> writing     the answer arrived
//     -> closed      CloseAll
//   writing    the answer is being written
//     -> closed      written whole and nothing more came from the client, or the write failed
//     -> draining    written whole, but the client sent more than its request: our side is shut
//                    down and its bytes are read and dropped, so that closing with unread bytes
//                    never turns into a reset that could cost the client the answer
//   draining   (deadline kLingerTimeout)
//     -> closed      the client closed, a read failed, or the deadline
//   closed     the socket is closed and the server forgets the connection
#pragma once

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace qf {

// Opens, binds (address reuse on) and listens on an IPv4 address; the error says why not.
std::error_code OpenToListen(asio::ip::tcp::acceptor& acceptor, const std::string& address,
                             unsigned short port);

class TcpServer {
 public:
  static constexpr std::chrono::seconds kRequestTimeout{10};
  // After the answer, how long the client may take to close its side before we close ours.
  static constexpr std::chrono::seconds kLingerTimeout{2};
  // How often deadlines are checked: a deadline may be overrun by up to this much.
  static constexpr std::chrono::milliseconds kSweepInterval{250};
  // How long accepting pauses after a failed accept (out of descriptors, say).
  static constexpr std::chrono::milliseconds kAcceptRetryDelay{100};

  class Connection;

  // Where one request's answer goes: a handle to its connection, used once. Any thread; what it
  // sends after the connection closed (a deadline, CloseAll) goes nowhere.
  class ReplySlot {
   public:
    ReplySlot() = default;
    // The client as "ip:port", for the log.
    const std::string& clientAddress() const { return clientAddress_; }
    // Writes `bytes`, then closes the connection. False when it is closed already or the slot
    // was used.
    bool SendAndClose(std::string bytes);

   private:
    friend class TcpServer;
    ReplySlot(asio::io_context* io, std::weak_ptr<Connection> connection, std::string address)
        : io_(io), connection_(std::move(connection)), clientAddress_(std::move(address)) {}
    asio::io_context* io_ = nullptr;
    std::weak_ptr<Connection> connection_;
    std::string clientAddress_;
  };

  // Called on the I/O thread with each complete request; must not block.
  using RequestHandler = std::function<void(ReplySlot slot, std::string request)>;

  TcpServer(asio::io_context& io, RequestHandler onRequest);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Binds and listens; the error says why when the port cannot be opened. Call before the I/O
  // thread runs.
  std::error_code Listen(const std::string& address, unsigned short port);
  unsigned short Port() const;

  // Any thread. Stops accepting; open connections carry on.
  void StopAccepting();
  // Any thread. Closes every connection at once.
  void CloseAll();

  // Connections whose request was handed over and that are not closed yet.
  size_t PendingAnswers() const { return pendingAnswers_.load(); }
  // Any thread. Connections open now, in every phase but closed.
  size_t ConnectionCount();

  // The socket calls a connection makes; for tests that fail each one in turn.
  enum class IoStep { kRead, kWrite, kLookForMore, kShutdown };
  // Tests only; before Listen. `failHere` is asked (on the I/O thread) before every socket call,
  // and for an asynchronous one again when it completes; true makes that call fail as a reset
  // connection would.
  void InjectFailures(std::function<bool(IoStep)> failHere) { failHere_ = std::move(failHere); }

 private:
  friend class Connection;

  // Waits for connections, then takes them (I/O thread).
  void Accept();
  void AcceptWaiting();
  void Sweep();
  std::vector<std::shared_ptr<Connection>> OpenConnections();
  void Forget(const Connection* connection);

  asio::io_context& io_;
  asio::ip::tcp::acceptor acceptor_;
  asio::steady_timer sweepTimer_;
  asio::steady_timer acceptRetryTimer_;
  RequestHandler onRequest_;
  std::function<bool(IoStep)> failHere_;
  std::atomic<size_t> pendingAnswers_{0};
  std::mutex mutex_;
  // Guarded by mutex_: the open connections.
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
};

}  // namespace qf
