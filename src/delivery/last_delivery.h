// WeChat's last delivery of a message, and an answer that misses it: what becomes of each,
// decided here, carried out by the endpoint. Pure: no clock, no thread, no I/O.
//
// The last delivery (9 s or more after the first) waits 4.5 s. When its wait ends with no answer:
//   late replies on       the empty reply and the typing indicator; the work goes on, and its
//                         answer will go out as a late reply
//   pending_reply set     pending_reply; the answer, when it comes, is kept for the follower's
//                         next text
//   neither               the empty reply; nobody is left to receive the answer: the work stops
// When an answer comes after the last delivery was answered (or WeChat refused it as a late
// reply), it goes out late if it can, is kept for the next text if pending_reply is set, and is
// dropped otherwise; an empty answer, or one whose work was abandoned, is worth nothing.
#pragma once

#include "callback/answer.h"
#include "callback/message_envelope.h"
#include "text/text.h"

namespace qf {

enum class UnreadyLastDelivery : std::uint8_t { kTyping, kPending, kDropped };

UnreadyLastDelivery DecideUnreadyLastDelivery(bool lateRepliesOn, const Text& pendingReply);
// What the last delivery of `message` is answered with.
Answer LastDeliveryReply(UnreadyLastDelivery fate, const InboundMessage& message,
                         const Text& pendingReply);

enum class MissedAnswer : std::uint8_t { kSendLate, kKeep, kDrop };

// `lateRepliesOn`: late replies can go out now (false once WeChat refused this one).
MissedAnswer DecideMissedAnswer(const Answer& answer, bool abandoned, bool lateRepliesOn,
                                const Text& pendingReply);

}  // namespace qf
