// An io_context run on a thread of its own, as the endpoint runs its I/O thread, for tests of
// what lives on such a loop. Call() runs a function on the loop and waits for its result.
#pragma once

#include <asio.hpp>
#include <future>
#include <thread>
#include <type_traits>

namespace qf::testing {

class LoopThread {
 public:
  LoopThread() : work_(asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}
  ~LoopThread() { Stop(); }

  asio::io_context& io() { return io_; }

  template <typename Function>
  auto Call(Function function) -> std::invoke_result_t<Function> {
    std::packaged_task<std::invoke_result_t<Function>()> task(std::move(function));
    auto result = task.get_future();
    asio::post(io_, [&task] { task(); });
    return result.get();
  }

  // Afterwards nothing runs on the loop again: what lives on it may be destroyed on any thread.
  void Stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    io_.stop();
    thread_.join();
  }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

}  // namespace qf::testing
