// Request assembly from raw bytes, fed in pieces whose sizes the input also chooses: the request
// handed over must be the same however the bytes were split, and never larger than the limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intake/request_assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  qf::RequestAssembler whole;
  const qf::RequestAssembler::State wholeState = whole.Feed(bytes);
  qf::RequestAssembler pieces;
  qf::RequestAssembler::State state = qf::RequestAssembler::State::kIncomplete;
  for (size_t at = 0; at < bytes.size(); at += step) state = pieces.Feed(bytes.substr(at, step));
  if (bytes.empty()) state = pieces.state();

  if (state != wholeState) std::abort();
  if (state == qf::RequestAssembler::State::kComplete) {
    if (pieces.Request() != whole.Request()) std::abort();
    if (whole.Request().size() >
        qf::RequestAssembler::kMaxHeadBytes + qf::RequestAssembler::kMaxBodyBytes) {
      std::abort();
    }
    if (bytes.substr(0, whole.Request().size()) != whole.Request()) std::abort();
  }
  return 0;
}
