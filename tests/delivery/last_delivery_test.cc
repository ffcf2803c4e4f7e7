// What WeChat's last delivery gets when its answer is not ready, and what becomes of an answer that
// misses it: every combination of late replies, pending_reply, the answer and its budget.
#include "delivery/last_delivery.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

Answer WithContent(const Text& content) {
  return {"<xml/>", false, Kind::kText, Outcome::kTextReply, content};
}

TEST(LastDeliveryTest, AnUnreadyLastDeliveryIsToldToWaitOnlyWithoutLateReplies) {
  const struct {
    bool late;
    const char* pending;
    UnreadyLastDelivery fate;
    Outcome outcome;
  } cases[] = {
      {true, "wait", UnreadyLastDelivery::kTyping, Outcome::kNotReady},
      {true, "", UnreadyLastDelivery::kTyping, Outcome::kNotReady},
      {false, "wait", UnreadyLastDelivery::kPending, Outcome::kPendingReply},
      {false, "", UnreadyLastDelivery::kDropped, Outcome::kNotReady},
  };
  InboundMessage message;
  message.fromUserName = "oU1";
  message.toUserName = "gh_1";
  message.msgType = "text";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.late ? "late " : "") + c.pending);
    const UnreadyLastDelivery fate = DecideUnreadyLastDelivery(c.late, c.pending);
    EXPECT_EQ(fate, c.fate);
    const Answer reply = LastDeliveryReply(fate, message, c.pending);
    EXPECT_EQ(reply.outcome, c.outcome);
    EXPECT_EQ(reply.kind, Kind::kRepeatedDelivery);
    // Told to wait in the follower's own words; otherwise the empty reply.
    EXPECT_EQ(reply.reply.find("wait") != Text::npos, c.fate == UnreadyLastDelivery::kPending);
    if (c.fate != UnreadyLastDelivery::kPending) {
      EXPECT_EQ(reply.reply, "");
    }
  }
}

TEST(LastDeliveryTest, AMissedAnswerGoesLateIsKeptOrIsDropped) {
  const struct {
    const char* content;
    bool abandoned;
    bool late;
    const char* pending;
    MissedAnswer fate;
  } cases[] = {
      {"list", false, true, "wait", MissedAnswer::kSendLate},
      {"list", false, true, "", MissedAnswer::kSendLate},
      {"list", false, false, "wait", MissedAnswer::kKeep},
      {"list", false, false, "", MissedAnswer::kDrop},
      {"", false, true, "wait", MissedAnswer::kDrop},     // nothing to say
      {"", false, false, "wait", MissedAnswer::kDrop},    // nothing to keep
      {"list", true, true, "wait", MissedAnswer::kDrop},  // cut short: not the message's answer
      {"list", true, false, "wait", MissedAnswer::kDrop},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.content) + (c.abandoned ? " abandoned" : "") +
                 (c.late ? " late " : " ") + c.pending);
    EXPECT_EQ(DecideMissedAnswer(WithContent(c.content), c.abandoned, c.late, c.pending), c.fate);
  }
}

}  // namespace
}  // namespace qf
