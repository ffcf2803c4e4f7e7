#include "callback/message_dispatch.h"

#include "callback/keyword_cleanup.h"
#include "callback/reply_size.h"
#include "callback/unreadable_message.h"
#include "script/share_code.h"
#include "text/code_page.h"
#include "text/fixed_text.h"
#include "text/text_search.h"

namespace qf {
namespace {

const FixedText TestWord{FromUtf8, "测试"};
const FixedText TestWordDescription{FromUtf8, "不要调皮哦！"};
const FixedText SearchReplyOpening{FromUtf8, "关于您要观看的【"};
const FixedText SearchReplyMiddle{FromUtf8, "】为您找到了以下记录，请点击查看：\r\n"};

Answer Nothing(Kind kind) { return {Text(), false, kind, Outcome::kNoReply}; }

// What the access log and the metrics call a message.
Kind KindOf(const InboundMessage& m) {
  if (m.msgType == "text") return Kind::kText;
  if (m.msgType == "voice") return Kind::kVoice;
  if (m.msgType == "event" && m.content == "subscribe") return Kind::kSubscribe;
  return Kind::kOtherMessage;
}

// A text reply; an empty content is no reply at all, never an empty text. A content too long for
// WeChat to show is cut to fit.
Answer Reply(Kind kind, const InboundMessage& m, const Text& content) {
  if (content.empty()) return Nothing(kind);
  const Text shown = CutToUtf8Bytes(content);
  return {BuildTextReply(m.fromUserName, m.toUserName, m.createTime, shown), false, kind,
          Outcome::kTextReply, shown};
}

Decision Finished(Answer answer) { return {std::move(answer), std::nullopt, {}}; }

Decision Ask(const InboundMessage& m, decltype(ServiceCall::what) what) {
  return {std::nullopt, ServiceCall{m, std::move(what)}, {}};
}

// A movie search for `keyword`, or nothing for an empty one.
Decision Search(Text keyword, const InboundMessage& m, bool replyWhenEmpty) {
  if (keyword.empty()) return Finished(Nothing(KindOf(m)));
  return Ask(m, MovieSearchCall{std::move(keyword), replyWhenEmpty});
}

// The operator's reply to `key` in `replies` (a keyword's, a menu button's), if it has one.
const Text* OperatorReply(const std::unordered_map<Text, Text>& replies, const Text& key) {
  if (replies.empty()) return nullptr;
  const auto it = replies.find(key);
  return it == replies.end() ? nullptr : &it->second;
}

Decision DecideText(const EndpointSettings& settings, const InboundMessage& m) {
  const Text& content = m.content;
  if (content == TestWord()) {
    return Finished({BuildNewsReply(m.fromUserName, m.toUserName, m.createTime,
                                    TestWordDescription(), settings.dispatch.newsPictureUrl),
                     false, KindOf(m), Outcome::kNews});
  }
  if (!settings.dispatch.keywords.empty()) {
    if (const Text* reply = OperatorReply(settings.dispatch.keywords, TrimKeyword(m.plain, 0))) {
      return Finished(Reply(KindOf(m), m, *reply));
    }
  }
  if (ContainsShareCode(content)) return Ask(m, CouponLookupCall{content});
  // The title comes from the text as it can be searched: emoji and faces left out.
  const Text& searchable = m.searchable;
  const Text& word = settings.dispatch.searchWord;
  const bool wordPresent =
      word.empty() ? !searchable.empty() : FindText(searchable, word) != kNotFound;
  // Every occurrence of the word goes, not only the leading one; a content that is nothing but
  // the search word leaves no keyword and is not searched.
  if (wordPresent) {
    return Search(TrimKeyword(ReplaceText(searchable, word, ""), settings.dispatch.keywordChars), m,
                  true);
  }
  return Search(TrimKeyword(searchable, settings.dispatch.keywordChars), m, false);
}

// A message the endpoint cannot read: the hint, when there is one, for the journey to give at
// most once in a while.
Decision Unreadable(const EndpointSettings& settings, const InboundMessage& m) {
  const Kind kind = m.msgType == "voice" ? Kind::kVoice : Kind::kOtherMessage;
  if (settings.dispatch.otherReply.empty()) return Finished(Nothing(kind));
  return Ask(m, HintCall{Reply(kind, m, settings.dispatch.otherReply)});
}

Decision DecideEvent(const EndpointSettings& settings, const InboundMessage& m) {
  if (m.content == "subscribe") {
    return Finished(Reply(Kind::kSubscribe, m, settings.dispatch.welcomeText));
  }
  if (m.event == "unsubscribe") return Ask(m, FollowerLeftCall{});
  if (m.event == "CLICK") {
    if (const Text* reply = OperatorReply(settings.dispatch.menu, m.eventKey)) {
      return Finished(Reply(Kind::kOtherMessage, m, *reply));
    }
  }
  return Finished(Nothing(Kind::kOtherMessage));
}

}  // namespace

Decision Decide(const EndpointSettings& settings, const InboundMessage& m) {
  if (settings.dispatch.paused) {
    Answer answer = Reply(KindOf(m), m, settings.dispatch.pauseReply);
    answer.outcome = Outcome::kPaused;
    return Finished(std::move(answer));
  }
  if (IsUnreadable(m)) return Unreadable(settings, m);
  if (ReadsAsText(m)) {
    Decision decision = DecideText(settings, m);
    // While answers may be kept for followers' next texts, every text looks for one first.
    if (decision.answer && !settings.late.pendingReply.empty()) {
      return Ask(m, AnsweredCall{std::move(*decision.answer)});
    }
    return decision;
  }
  if (m.msgType == "event") return DecideEvent(settings, m);
  return Finished(Nothing(KindOf(m)));
}

Answer LimitedAnswer(const InboundMessage& message, const Text& tell) {
  Answer answer = Reply(KindOf(message), message, tell);
  answer.outcome = Outcome::kLimited;
  return answer;
}

Answer PendingAnswer(const InboundMessage& message, const Text& text) {
  Answer answer = Reply(Kind::kRepeatedDelivery, message, text);
  answer.outcome = Outcome::kPendingReply;
  return answer;
}

Answer TextAnswer(const InboundMessage& message, const Text& text) {
  return Reply(KindOf(message), message, text);
}

Answer Complete(const ServiceCall& call, MessageActions& actions, CallBudget& budget) {
  const InboundMessage& m = call.message;
  if (const auto* answered = std::get_if<AnsweredCall>(&call.what)) return answered->answer;
  // Without a journey to remember followers by, every unreadable message gets the hint.
  if (const auto* hint = std::get_if<HintCall>(&call.what)) return hint->hint;
  if (const auto* coupon = std::get_if<CouponLookupCall>(&call.what)) {
    return Reply(KindOf(m), m, actions.LookUpCoupon(coupon->messageText, budget));
  }
  if (const auto* search = std::get_if<MovieSearchCall>(&call.what)) {
    return SearchReply(m, *search, SearchMovies(search->title, actions, budget).list);
  }
  // A command is the program's to carry out, a follower's leaving the journey's.
  return Nothing(KindOf(m));
}

MovieSearch SearchMovies(const Text& title, MessageActions& actions, CallBudget& budget) {
  const std::optional<Text> site = actions.SearchSite(title, budget);
  if (site && !site->empty()) return {MovieSearch::Result::kFound, *site};
  return MovieSearchOf(site, actions.SearchCatalogue(title, budget));
}

MovieSearch MovieSearchOf(const std::optional<Text>& site, const std::optional<Text>& catalogue) {
  if (site && !site->empty()) return {MovieSearch::Result::kFound, *site};
  if (catalogue && !catalogue->empty()) return {MovieSearch::Result::kFound, *catalogue};
  return {site && catalogue ? MovieSearch::Result::kNotFound : MovieSearch::Result::kFailed, {}};
}

Answer SearchReply(const InboundMessage& message, const MovieSearchCall& search, const Text& list) {
  if (list.empty() && !search.replyWhenEmpty) return Nothing(KindOf(message));
  // A long list loses its last entries, never half of one.
  return Reply(KindOf(message), message,
               FitListReply(SearchReplyOpening() + search.title + SearchReplyMiddle(), list));
}

Text DeliveryKeyOf(const InboundMessage& m) {
  // The parts go in with their lengths, so that no two different messages join into one key.
  const auto part = [](const Text& text) { return std::to_string(text.size()) + ":" + text; };
  if (!m.msgId.empty()) return part(m.toUserName) + part(m.msgId);
  if (m.msgType == "event" && !m.fromUserName.empty()) {
    return part(m.toUserName) + part(m.fromUserName) + part(m.createTime) + part(m.event);
  }
  return Text();
}

}  // namespace qf
