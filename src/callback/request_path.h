// The stages every request passes through, each with one job and no I/O:
//
//   assemble  bytes into one whole request          intake/request_assembler.h
//   route     verification or message               callback/request_opening.h
//   admit     whether it may be answered at all        callback/request_admission.h
//   open      the message out of its body           callback/request_opening.h
//   decide    a finished answer, or a service call  callback/message_dispatch.h
//   complete  the service call's answer (a worker)  callback/message_dispatch.h
//   seal      the answer as response body bytes     callback/reply_sealing.h
//   send      head and body to the client, close    intake/tcp_server.h
//
// The endpoint (delivery/endpoint.h) runs them with its threads: everything up to decide and any
// finished answer on the I/O thread, a service call on a worker. HandleRequest runs them all on
// the calling thread, for tests and tools that want one request's answer from bytes alone.
#pragma once

#include <ctime>
#include <string_view>

#include "callback/answer.h"
#include "callback/endpoint_observer.h"
#include "callback/message_actions.h"
#include "callback/message_dispatch.h"
#include "callback/signed_queries.h"

namespace qf {

struct HandledRequest {
  Bytes response;   // head and body, as sent before the connection closes; never empty
  Kind kind;        // for the access log: what the request was
  Outcome outcome;  // for the access log: what it got
};

// What deciding a request may consult beyond its bytes and the settings.
struct RequestContext {
  EndpointObserver* events = nullptr;  // told of the request and its message; may be null
  SignedQueries* queries = nullptr;    // the queries already answered; null: not consulted
  std::time_t now = 0;                 // this machine's Unix time
};

// Route, admit, open and decide: the finished answer, or the service call that completes it.
// Never waits. Once WeChat's signature has verified, a query seen before with another request is
// refused (`context.queries`), and the events are told of the request and its message.
// `clientAddress` is the client the request speaks for (ClientAddressOf).
Decision DecideRequest(std::string_view requestText, std::string_view clientAddress,
                       const EndpointSettings& settings, const RequestContext& context);

// DecideRequest, with the service asked on this thread when one is needed, sealed and given its
// head.
HandledRequest HandleRequest(std::string_view requestText, std::string_view clientAddress,
                             const EndpointSettings& settings, MessageActions& actions,
                             EndpointObserver* events, std::time_t now);

}  // namespace qf
