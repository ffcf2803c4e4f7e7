#include "net/transfer_cancellation.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qf {
void TransferCancellation::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_.store(true, std::memory_order_release);
  // A shut-down socket wakes whoever waits on it at once, whether it is connecting, sending or
  // waiting for the answer; the transfer then fails as a broken connection.
  for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

void TransferCancellation::Track(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.insert(socket);
  if (cancelled()) ::shutdown(socket, SHUT_RDWR);
}

void TransferCancellation::CloseAndForget(int socket) {
  std::lock_guard lock(mutex_);
  sockets_.erase(socket);
  ::close(socket);
}

}  // namespace qf
