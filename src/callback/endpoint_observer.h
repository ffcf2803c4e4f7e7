// What the endpoint tells those who watch it, as typed events: the console's views, the access
// log, the metrics and the status board observe this one interface, and the program hands each
// event to all of them (ObserverFanout; the program's own events: app/program_observer.h). No event
// carries a follower's id; only the console's two views carry a message's text.
//
// Threads: each event says where it comes from. An observer must be quick (the I/O thread calls
// it) and safe from several threads at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "callback/answer.h"
#include "text/text.h"

namespace qf {

// A request answered: one line of the access log.
struct AnsweredRequest {
  std::string clientAddress;
  Kind kind = Kind::kRequest;
  Outcome outcome = Outcome::kNoReply;
  size_t replyBytes = 0;
  double milliseconds = 0;
  // Answered, though it did not come from WeChat's callback addresses (callback_ips=log, or a
  // list too old to enforce): the log marks it and the metrics count it as "unlisted address".
  bool unlistedAddress = false;
  // Signed with the previous Token (or sealed with the previous EncodingAESKey), still accepted:
  // the log marks it "previous Token", so that the operator sees when the change has reached
  // WeChat.
  bool previousToken = false;
};

// How a repeated delivery of a message ended, counted once each.
enum class RepeatedDeliveryEnd : std::uint8_t {
  kJoined,    // "joined": it got the answer
  kNotReady,  // "not ready": WeChat's last delivery got the empty reply or the pending reply
};

// What became of an answer that missed WeChat's last delivery.
enum class LateReplyEnd : std::uint8_t {
  kSent,      // "sent": WeChat took the customer-service message
  kFailed,    // "failed"
  kDropped,   // "dropped": late replies are off; the work stopped
  kKept,      // "kept": kept for the follower's next text
  kPickedUp,  // "picked up": the follower's next text got it
};

// Where a movie search's list came from.
enum class SearchCacheResult : std::uint8_t {
  kHit,     // "hit": the cache had it
  kMiss,    // "miss": this follower's message started the title's search
  kJoined,  // "joined": another follower's search of the title, here or on another instance
  kStale,   // "stale": the services failed, and the last list found for the title was given
};

std::string_view NameOf(RepeatedDeliveryEnd end);
std::string_view NameOf(LateReplyEnd end);
std::string_view NameOf(SearchCacheResult result);

class EndpointObserver {
 public:
  virtual ~EndpointObserver() = default;

  // The I/O thread: a request once WeChat's signature has verified (or a verification), and the
  // text of its message; for the console's views.
  virtual void OnRawRequest(std::string_view /*requestBytes*/) {}
  virtual void OnMessage(const Text& /*content*/) {}
  // The I/O thread: a request's answer has left (or its client had gone).
  virtual void OnAnswered(const AnsweredRequest& /*request*/) {}
  // The I/O thread.
  virtual void OnRepeatedDelivery(RepeatedDeliveryEnd /*end*/) {}
  // The I/O thread or a worker.
  virtual void OnLateReply(LateReplyEnd /*end*/) {}
  // Each movie search with the cache on, by where its list came from.
  virtual void OnSearchCache(SearchCacheResult /*result*/) {}
  // The I/O thread or a worker: each movie search message, by its cleaned title, and whether a
  // list was found for it.
  virtual void OnTitleSearched(const Text& /*title*/, bool /*found*/) {}
};

// Hands every event to each observer given, in order. The observers must outlive the fanout.
// `Observer` is EndpointObserver or an interface that adds events of its own (a fanout of it
// forwards those too: app/program_observer.h).
template <typename Observer>
class FanoutOf : public Observer {
 public:
  FanoutOf() = default;
  FanoutOf(std::initializer_list<Observer*> observers) : observers_(observers) {}
  // Before any event: not safe while events come.
  void Add(Observer* observer) { observers_.push_back(observer); }

  void OnRawRequest(std::string_view requestBytes) override {
    for (auto* each : observers_) each->OnRawRequest(requestBytes);
  }
  void OnMessage(const Text& content) override {
    for (auto* each : observers_) each->OnMessage(content);
  }
  void OnAnswered(const AnsweredRequest& request) override {
    for (auto* each : observers_) each->OnAnswered(request);
  }
  void OnRepeatedDelivery(RepeatedDeliveryEnd end) override {
    for (auto* each : observers_) each->OnRepeatedDelivery(end);
  }
  void OnLateReply(LateReplyEnd end) override {
    for (auto* each : observers_) each->OnLateReply(end);
  }
  void OnSearchCache(SearchCacheResult result) override {
    for (auto* each : observers_) each->OnSearchCache(result);
  }
  void OnTitleSearched(const Text& title, bool found) override {
    for (auto* each : observers_) each->OnTitleSearched(title, found);
  }

 protected:
  std::vector<Observer*> observers_;
};

using ObserverFanout = FanoutOf<EndpointObserver>;

}  // namespace qf
