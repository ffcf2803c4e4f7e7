#include "intake/tcp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "intake/request_assembler.h"

namespace qf {

class TcpServer::Connection : public std::enable_shared_from_this<Connection> {
 public:
  // The phases and their transitions are described in the header.
  enum class Phase { kReading, kAnswering, kWriting, kDraining, kClosed };

  // `fd` is the accepted socket, owned by the connection from here on.
  Connection(TcpServer& server, int fd, std::string name)
      : server_(server), fd_(fd), socket_(server.io_), name_(std::move(name)) {}
  // One never closed (its handlers dropped with the loop) still lets its socket go.
  ~Connection() {
    if (phase_ != Phase::kClosed && !socket_.is_open()) ::close(fd_);
  }

  const std::string& name() const { return name_; }

  // The request is usually there when the connection is accepted and the answer usually fits
  // the send buffer: both are tried at once, without waiting, on the socket as accepted, which
  // spares each a completion round through the reactor and most connections any registration
  // with it at all. Only when a read or write would wait does Asio take the socket over.
  void Start() {
    SetDeadline(kRequestTimeout);
    std::error_code error;
    size_t n = 0;
    if (!Fails(IoStep::kRead, error)) n = ReadNow(error);
    if (error == asio::error::would_block) return Read();
    if (error) return Close();
    OnBytes(std::string_view(readBuffer_.data(), n));
  }

  // I/O thread, from the server's sweep.
  void CloseIfPastDeadline(std::chrono::steady_clock::time_point now) {
    if (now >= deadline_) Close();
  }

  // I/O thread: answering -> writing.
  void Write(std::string bytes) {
    if (phase_ != Phase::kAnswering) return;
    phase_ = Phase::kWriting;
    outgoing_ = std::move(bytes);
    std::error_code error;
    size_t sent = 0;
    if (!Fails(IoStep::kWrite, error)) sent = WriteNow(error);
    if (error && error != asio::error::would_block) return Close();
    if (sent == outgoing_.size()) return Written();
    if (!Adopt()) return Close();
    asio::async_write(socket_, asio::buffer(outgoing_) + sent,
                      [self = shared_from_this()](std::error_code error, size_t) {
                        if (!error) self->Fails(IoStep::kWrite, error);
                        if (error) return self->Close();
                        self->Written();
                      });
  }

  // Any phase -> closed.
  void Close() {
    if (phase_ == Phase::kClosed) return;
    if (phase_ != Phase::kReading) --server_.pendingAnswers_;
    phase_ = Phase::kClosed;
    const std::shared_ptr<Connection> lastReference = std::move(awaitingAnswer_);
    std::error_code ignored;
    if (socket_.is_open()) {
      socket_.close(ignored);  // Asio's since Adopt
    } else {
      ::close(fd_);
    }
    server_.Forget(this);
  }

 private:
  // The socket under Asio, for a read or write that must wait; false when Asio cannot take it.
  bool Adopt() {
    if (socket_.is_open()) return true;
    std::error_code error;
    socket_.assign(asio::ip::tcp::v4(), fd_, error);
    return !error;
  }

  // Reading or draining: one read through the reactor.
  void Read() {
    if (!Adopt()) return Close();
    socket_.async_read_some(asio::buffer(readBuffer_),
                            [self = shared_from_this()](std::error_code error, size_t n) {
                              if (!error) self->Fails(IoStep::kRead, error);
                              if (error) return self->Close();
                              self->OnBytes(std::string_view(self->readBuffer_.data(), n));
                            });
  }

  void OnBytes(std::string_view bytes) {
    if (phase_ == Phase::kDraining) {
      return Read();  // dropped: the client is finishing what it sends
    }
    if (phase_ != Phase::kReading) return;
    switch (assembler_.Feed(bytes)) {
      case RequestAssembler::State::kIncomplete:
        return Read();
      case RequestAssembler::State::kTooLarge:
        return Close();
      case RequestAssembler::State::kComplete:
        // reading -> answering. The connection keeps itself, since no read waits meanwhile.
        phase_ = Phase::kAnswering;
        deadline_ = std::chrono::steady_clock::time_point::max();
        ++server_.pendingAnswers_;
        awaitingAnswer_ = shared_from_this();
        // The handler may answer at once, on this thread: Write runs before it returns.
        server_.onRequest_(ReplySlot(&server_.io_, weak_from_this(), name_), assembler_.Request());
        return;
    }
  }

  // Writing -> closed, or -> draining when the client sent more than its request. The request
  // was read whole, so when nothing more came the connection closes at once; one look without
  // waiting decides it, a system call cheaper than a waiting read and a check of it.
  void Written() {
    if (!assembler_.HadExtraBytes() && !MoreBytesWaiting()) return Close();
    phase_ = Phase::kDraining;
    std::error_code error;
    if (!Fails(IoStep::kShutdown, error) && ::shutdown(fd_, SHUT_WR) != 0) {
      error = std::error_code(errno, asio::error::get_system_category());
    }
    if (error) return Close();
    SetDeadline(kLingerTimeout);
    Read();
  }

  // Nothing yet, the end of the stream, a reset and a failed look all mean nothing to drain.
  bool MoreBytesWaiting() {
    std::error_code error;
    if (Fails(IoStep::kLookForMore, error)) return false;
    return ReadNow(error) > 0;
  }

  // One read or write that does not wait, whatever the socket's mode: Asio's own calls would wait
  // on a socket that is not non-blocking, and making it so costs a system call per connection.
  // The errors are Asio's: would_block, eof, or the system's.
  size_t ReadNow(std::error_code& error) {
    const ssize_t n = ::recv(fd_, readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    error = n == 0 ? make_error_code(asio::error::eof)
                   : std::error_code(errno, asio::error::get_system_category());
    return 0;
  }
  size_t WriteNow(std::error_code& error) {
    const ssize_t n = ::send(fd_, outgoing_.data(), outgoing_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    error = std::error_code(errno, asio::error::get_system_category());
    return 0;
  }

  // Whether a test fails this step; sets `error` as a reset connection would.
  bool Fails(IoStep step, std::error_code& error) {
    if (!server_.failHere_ || !server_.failHere_(step)) return false;
    error = asio::error::connection_reset;
    return true;
  }

  void SetDeadline(std::chrono::seconds timeout) {
    deadline_ = std::chrono::steady_clock::now() + timeout;
  }

  // Everything below is used on the I/O thread only.
  TcpServer& server_;
  const int fd_;
  asio::ip::tcp::socket socket_;  // opened only by Adopt
  const std::string name_;
  Phase phase_ = Phase::kReading;
  std::chrono::steady_clock::time_point deadline_;
  RequestAssembler assembler_;
  std::array<char, 16 * 1024> readBuffer_;
  std::string outgoing_;
  // Set while answering: the connection keeps itself alive until it is closed.
  std::shared_ptr<Connection> awaitingAnswer_;
};

TcpServer::TcpServer(asio::io_context& io, RequestHandler onRequest)
    : io_(io),
      acceptor_(io),
      sweepTimer_(io),
      acceptRetryTimer_(io),
      onRequest_(std::move(onRequest)) {}

TcpServer::~TcpServer() = default;

std::error_code OpenToListen(asio::ip::tcp::acceptor& acceptor, const std::string& address,
                             unsigned short port) {
  std::error_code error;
  const asio::ip::address ip = asio::ip::make_address_v4(address, error);
  if (error) return error;
  const asio::ip::tcp::endpoint endpoint(ip, port);
  acceptor.open(endpoint.protocol(), error);
  if (error) return error;
  acceptor.set_option(asio::socket_base::reuse_address(true), error);
  acceptor.bind(endpoint, error);
  if (error) return error;
  // A client of this server always speaks first, so a connection is taken only once its request
  // has come: most are then read and answered at once, without a registration with the reactor,
  // and a connection that never sends costs no descriptor. One that stays silent past the
  // deferral is handed over anyway and meets the request deadline as before.
  const int deferSeconds = static_cast<int>(TcpServer::kRequestTimeout.count());
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferSeconds,
               sizeof deferSeconds);  // an optimisation only: a refusal changes nothing else
  acceptor.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

std::error_code TcpServer::Listen(const std::string& address, unsigned short port) {
  if (const std::error_code error = OpenToListen(acceptor_, address, port)) return error;
  std::error_code error;
  acceptor_.non_blocking(true, error);  // accept4 below must not wait
  if (error) return error;
  // Connections may already be waiting: take them before the first wait.
  asio::post(io_, [this] { AcceptWaiting(); });
  Sweep();
  return {};
}

void TcpServer::Sweep() {
  // One timer for all connections: arming a timer per connection costs system calls on every
  // request, and deadlines of seconds need no finer resolution than this.
  sweepTimer_.expires_after(kSweepInterval);
  sweepTimer_.async_wait([this](std::error_code error) {
    if (error) return;
    std::vector<std::shared_ptr<Connection>> open = OpenConnections();
    const auto now = std::chrono::steady_clock::now();
    for (auto& connection : open) connection->CloseIfPastDeadline(now);
    Sweep();
  });
}

size_t TcpServer::ConnectionCount() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

std::vector<std::shared_ptr<TcpServer::Connection>> TcpServer::OpenConnections() {
  std::vector<std::shared_ptr<Connection>> open;
  std::lock_guard lock(mutex_);
  open.reserve(connections_.size());
  for (auto& [name, weak] : connections_) {
    if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  return open;
}

unsigned short TcpServer::Port() const {
  std::error_code error;
  return acceptor_.local_endpoint(error).port();
}

void TcpServer::Accept() {
  // Woken when connections wait; AcceptWaiting takes them all before waiting again, so that an
  // edge of readiness is never missed.
  acceptor_.async_wait(asio::socket_base::wait_read, [this](std::error_code error) {
    if (!error) AcceptWaiting();
  });
}

void TcpServer::AcceptWaiting() {
  if (!acceptor_.is_open()) return;
  // A bounded number at a time, so that the answers of those taken do not wait behind a flood.
  constexpr int kAtOnce = 64;
  for (int taken = 0; taken < kAtOnce; ++taken) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    // accept4 gives the peer's address, which saves asking for it afterwards.
    const int fd = ::accept4(acceptor_.native_handle(), reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Accept();
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // A failed accept (out of descriptors, say) must not stop the server, and retrying at once
      // would spin: the waiting connection stays waiting until a descriptor is free.
      acceptRetryTimer_.expires_after(kAcceptRetryDelay);
      acceptRetryTimer_.async_wait([this](std::error_code waitError) {
        if (!waitError) AcceptWaiting();
      });
      return;
    }
    char address[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    std::string name = std::string(address) + ":" + std::to_string(ntohs(peer.sin_port));
    auto connection = std::make_shared<Connection>(*this, fd, std::move(name));
    {
      std::lock_guard lock(mutex_);
      connections_[connection.get()] = connection;
    }
    connection->Start();
  }
  asio::post(io_, [this] { AcceptWaiting(); });  // more may wait: after the work now queued
}

bool TcpServer::ReplySlot::SendAndClose(std::string bytes) {
  std::shared_ptr<Connection> connection = std::exchange(connection_, {}).lock();
  if (!connection) return false;
  if (io_->get_executor().running_in_this_thread()) {
    connection->Write(std::move(bytes));  // answered on the I/O thread itself
    return true;
  }
  asio::post(*io_, [connection, bytes = std::move(bytes)]() mutable {
    connection->Write(std::move(bytes));
  });
  return true;
}

void TcpServer::Forget(const Connection* connection) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection);
}

void TcpServer::StopAccepting() {
  asio::post(io_, [this] {
    std::error_code ignored;
    acceptor_.close(ignored);
    acceptRetryTimer_.cancel();
  });
}

void TcpServer::CloseAll() {
  asio::post(io_, [this] {
    sweepTimer_.cancel();
    acceptRetryTimer_.cancel();
    for (auto& connection : OpenConnections()) connection->Close();
  });
}

}  // namespace qf
