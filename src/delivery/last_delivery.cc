/*
 * Maps the late-reply setting and the configured pending reply to the fate of an unready last
 * delivery and of an answer that missed it.
 */
#include "delivery/last_delivery.h"

#include "callback/message_dispatch.h"

namespace qf {

UnreadyLastDelivery DecideUnreadyLastDelivery(bool lateRepliesOn, const Text& pendingReply) {
  if (lateRepliesOn) return UnreadyLastDelivery::kTyping;
  return pendingReply.empty() ? UnreadyLastDelivery::kDropped : UnreadyLastDelivery::kPending;
}

Answer LastDeliveryReply(UnreadyLastDelivery fate, const InboundMessage& message,
                         const Text& pendingReply) {
  if (fate == UnreadyLastDelivery::kPending) return PendingAnswer(message, pendingReply);
  // The empty reply, so that the follower never sees WeChat's error prompt.
  return {Text(), false, Kind::kRepeatedDelivery, Outcome::kNotReady};
}

MissedAnswer DecideMissedAnswer(const Answer& answer, bool abandoned, bool lateRepliesOn,
                                const Text& pendingReply) {
  // An empty or abandoned answer is dropped before any setting is looked at, so nothing empty goes
  // out late or is kept.
  if (answer.content.empty() || abandoned) return MissedAnswer::kDrop;
  if (lateRepliesOn) return MissedAnswer::kSendLate;
  return pendingReply.empty() ? MissedAnswer::kDrop : MissedAnswer::kKeep;
}

}  // namespace qf
