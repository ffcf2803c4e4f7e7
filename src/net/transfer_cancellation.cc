#include "net/transfer_cancellation.h"

#include <sys/socket.h>
#include <unistd.h>

namespace qf {
void TransferCancellation::Cancel() {
  std::map<std::uint64_t, std::function<void()>> hooks;
  {
    std::lock_guard lock(mutex_);
    if (cancelled()) return;
    cancelled_.store(true, std::memory_order_release);
    // A shut-down socket wakes whoever waits on it at once, whether it is connecting, sending or
    // waiting for the answer; the transfer then fails as a broken connection.
    for (const int socket : sockets_) ::shutdown(socket, SHUT_RDWR);
    hooks.swap(hooks_);
  }
  for (auto& [id, hook] : hooks) hook();
}

std::uint64_t TransferCancellation::OnCancel(std::function<void()> hook) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled()) {
      hooks_.emplace(++nextHook_, std::move(hook));
      return nextHook_;
    }
  }
  hook();
  return 0;
}

void TransferCancellation::ForgetHook(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  hooks_.erase(id);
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
