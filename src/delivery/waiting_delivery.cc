/*
 * Sends a waiting delivery its answer and reports it. The answer is sealed into a response, and an
 * exception there falls back to the empty failed answer. The observer then hears how long the
 * delivery waited since it arrived.
 */
#include "delivery/waiting_delivery.h"

#include <ctime>
#include <exception>

namespace qf {

const Answer kFailedAnswer{Text(), false, Kind::kRequest, Outcome::kFailed};

void SendAnswer(WaitingDelivery& delivery, const Answer& answer, EndpointObserver* observer) {
  Bytes response;
  try {
    // A released answer skips sealing: the response stays empty, and the observer is told of 0
    // reply bytes.
    if (answer.outcome != Outcome::kReleased) {
      response = BuildResponse(answer, delivery.sealing, std::time(nullptr));
    }
  } catch (const std::exception&) {
    response = BuildResponse(kFailedAnswer, delivery.sealing, std::time(nullptr));
  }
  const size_t replyBytes = response.size();
  // A client that has gone (WeChat stops waiting after 5 s) is logged all the same.
  delivery.slot.SendAndClose(std::move(response));
  if (observer != nullptr) {
    const std::chrono::duration<double, std::milli> took =
        std::chrono::steady_clock::now() - delivery.arrived;
    observer->OnAnswered({delivery.client, answer.kind, answer.outcome, replyBytes, took.count(),
                          delivery.unlistedAddress, delivery.previousKeys});
  }
}

}  // namespace qf
