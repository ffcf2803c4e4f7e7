// The three HTTP requesters and the plain URL reader. Each performs one blocking request through
// its call's transport (net/transport.h), within the call's deadline and cancellation and naming
// its service, and returns the response body; each honours its own subset of RequestOptions and
// writes its out fields as described below. All are safe to call from several threads at once.
#pragma once

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "net/request_options.h"
#include "net/transport.h"
#include "text/text.h"

namespace qf {

// The browser-like requester: default Accept, Referer, Accept-Language and User-Agent lines,
// 15 s per phase unless told otherwise (-1: 60 s to connect, 30 s without data), the caller's
// cookies, redirects followed unless `noRedirect`. Writes `headers` (the completed block),
// `headersOut` (the final response's header lines, without the status line), `statusOut`,
// `cookiesOut` and, when merging, `cookies`. A failed request gives empty results and status 0.
Bytes SendObjectRequest(const CallContext& call, std::string_view url, RequestOptions& options);

// The session requester: the URL split by UrlHost/UrlPort/UrlPath, the user agent taken from the
// caller's block or the default, default Accept, Referer and Accept-Language lines, the cookie
// line appended to the block. Writes `headers`, `headersOut` (the whole final head, status line
// first), `cookiesOut`, `cookies` when merging, and `bodyBytes` for a body sent from `body`.
Bytes SendSessionRequest(const CallContext& call, std::string_view url, RequestOptions& options);

// The complete requester: reports every failure as a numbered text in `statusText`, takes server
// and proxy credentials, returns the Location, the status text, the raw body in `bodyBytesOut`,
// and the body as text re-decoded from the charset a <meta> element declares (other than gbk or
// gb2312). 30 s per phase unless told otherwise. `headers` is only read.
Text SendNativeRequest(const CallContext& call, std::string_view url, RequestOptions& options);

// One HTTP/1.0 GET with a fixed old browser agent and "Accept: */*", no cookies, no cache: the
// whole body, or empty bytes on any failure.
Bytes ReadUrl(const CallContext& call, std::string_view url);

// Batch forms: the requests made at once (the transport's PerformAll, on the calling thread), each
// exactly as the single call would make it and read; the answers in the order given. `calls` and
// `options` hold one each per URL (the transport is the first call's).
std::vector<Bytes> SendObjectRequests(const std::vector<CallContext>& calls,
                                      const std::vector<std::string>& urls,
                                      std::vector<RequestOptions>& options);
std::vector<Bytes> SendSessionRequests(const std::vector<CallContext>& calls,
                                       const std::vector<std::string>& urls,
                                       std::vector<RequestOptions>& options);
std::vector<Text> SendNativeRequests(const std::vector<CallContext>& calls,
                                     const std::vector<std::string>& urls,
                                     std::vector<RequestOptions>& options);
std::vector<Bytes> ReadUrls(const std::vector<CallContext>& calls,
                            const std::vector<std::string>& urls);

// Coroutine forms, for flows that wait on a loop (Transport::Transfer): each makes and reads
// exactly the requests its blocking form makes. The arguments must outlive the co_await.
asio::awaitable<Bytes> SendObjectRequestAsync(const CallContext& call, std::string_view url,
                                              RequestOptions& options);
asio::awaitable<std::vector<Bytes>> SendObjectRequestsAsync(const std::vector<CallContext>& calls,
                                                            const std::vector<std::string>& urls,
                                                            std::vector<RequestOptions>& options);
asio::awaitable<std::vector<Text>> SendNativeRequestsAsync(const std::vector<CallContext>& calls,
                                                           const std::vector<std::string>& urls,
                                                           std::vector<RequestOptions>& options);

}  // namespace qf
