// One delivery waiting for its answer: where the reply goes, how it must leave, when it came, and
// whom it is logged for; and how an answer leaves for it.
//
// Threads: the endpoint's I/O thread.
#pragma once

#include <chrono>
#include <string>

#include "callback/answer.h"
#include "callback/endpoint_observer.h"
#include "callback/reply_sealing.h"
#include "intake/tcp_server.h"

namespace qf {

struct WaitingDelivery {
  TcpServer::ReplySlot slot;
  Sealing sealing;
  std::chrono::steady_clock::time_point arrived;
  std::string client;            // the client the request speaks for (behind a proxy too)
  bool unlistedAddress = false;  // counted as "unlisted address" whatever it is answered
  bool previousKeys = false;     // signed with the previous Token: logged as such
};

// An answer of a request that failed unexpectedly (a library error, memory exhausted): the empty
// reply, so that one request neither takes the endpoint down nor leaves WeChat waiting.
extern const Answer kFailedAnswer;

// Seals `answer` for the delivery, adds the head, sends it and tells `observer` (may be null). A
// released answer leaves no response at all, so that WeChat delivers the message again.
void SendAnswer(WaitingDelivery& delivery, const Answer& answer, EndpointObserver* observer);

}  // namespace qf
