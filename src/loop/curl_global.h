// libcurl's library-wide initialisation, made once for the process before its first handle,
// whichever handle (a transfer performed alone, or the loop's multi handle) comes first.
// Any thread.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace qf {

inline void InitialiseCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace qf
