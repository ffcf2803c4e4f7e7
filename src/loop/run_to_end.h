// Runs a coroutine to its end on the calling thread, on a loop of its own, and gives its result
// (or throws what it threw). For the blocking callers of a flow written as a coroutine: its
// outside requests are then made on the calling thread (Transport::Transfer off a transport's
// loop), so one flow serves both a loop and a thread that may block.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

namespace qf {

template <typename T>
T RunToEnd(asio::awaitable<T> flow) {
  asio::io_context here(1);
  auto result = asio::co_spawn(here, std::move(flow), asio::use_future);
  here.run();
  return result.get();
}

}  // namespace qf
