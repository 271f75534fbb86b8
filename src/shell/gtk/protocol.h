#pragma once
// The toolkit-free half of the GTK backend: what the page bridge sends and
// receives, how window options map to engine settings, the per-web-view
// event log, and whose a failed load is. Kept free of GTK so it is tested
// without a display.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "shell/core/app.h"
#include "shell/base/result.h"

namespace shell::gtk {

// ---------------------------------------------------------------- engine settings
// What the engine is asked to do for one web view. WebKitGTK takes no
// command-line switches, so the Windows runtime's switches are mapped to the
// settings that have the same effect.
struct EngineTuning {
  bool keep_timers_when_hidden = false;   // no timer throttling for hidden or occluded pages
  bool autoplay_without_gesture = false;  // media may play without a user gesture
  bool media_stream = true;               // getUserMedia exists
  bool webrtc = true;                     // peer connections for calls
};
EngineTuning engine_tuning(BackgroundThrottling throttling, std::string_view browser_arguments);

// A relative window address names an embedded page on the local origin.
std::string resolve_window_url(std::string_view url);

// ---------------------------------------------------------------- bridge messages
// From the isolated world's forwarder: ["call", href, origin, top, command, kind, args]
// with top true when the calling frame is the web view's main frame, kind
// "json" (args: any JSON value) or "raw" (args: a JSON string of Base64); ["judge", href, origin,
// top, command] to learn whether such a call would be admitted before sending
// large arguments; ["events", since, waiter] to wait for events after sequence
// number `since` (-1: from now), `waiter` naming the asking frame; and
// ["events-end", waiter] when that frame goes away.

// No message may be larger; the forwarder refuses bigger calls itself, so
// they never reach the UI process.
inline constexpr size_t max_bridge_message_bytes = 16 * 1024 * 1024;
// The rejection text of a call over that size.
std::string message_too_large_error();

// The call's arguments stay as the message carries them (`kind` and `body`
// are views into the message text, `body` the arguments' JSON text, unread)
// until the call has been judged: a refused call costs the same whatever its size.
struct CallMessage {
  std::string href;
  std::string origin;
  bool top = false;
  std::string command;
  std::string_view kind;
  std::string_view body;
  bool judge_only = false;  // a "judge" message: no arguments, nothing runs
};
struct EventsMessage {
  int64_t since = -1;
  std::string waiter;
};
struct EventsEndMessage {
  std::string waiter;
};
using BridgeMessage = std::variant<CallMessage, EventsMessage, EventsEndMessage>;
// A CallMessage refers into `text`, which must outlive it.
Result<BridgeMessage> parse_bridge_message(std::string_view text);
// The arguments of an admitted call: JSON, or the bytes of a "raw" payload.
Result<std::variant<Json, RawBytes>> read_call_arguments(std::string_view kind, std::string_view body);

// The address access control judges a call by. A frame of an opaque origin
// (sandboxed, data:, about:blank of an unknown creator) may still show an
// address that would otherwise be admitted, so it is reported as about:blank,
// which no grant admits.
std::string caller_url(const std::string& href, const std::string& origin);

// The address a call is judged by. A call from the main frame is judged by the
// main document the web view has committed (`document_url`, empty before the
// first commit): a call that arrives after its document was replaced belongs
// to the new one, and one sent while a navigation is still provisional stays
// with the old. Subframes are judged by their own report: the engine tells
// the shell nothing about their commits, so a subframe's call that arrives
// after the subframe navigated away is still judged by the address it was sent from.
std::string judged_url(const CallMessage& call, const std::string& document_url);

// Whether the web view's address may have moved from `from` to `to` within one
// document (pushState, fragments): those never leave the origin. Anything else
// is a load that has not committed, whatever the engine already shows.
bool within_document(std::string_view from, std::string_view to);

// Whether an address is one of the client's own pages (the local origin).
bool local_page(std::string_view url);

// ---------------------------------------------------------------- failed loads
// Whose main-frame load a failure ends. A load the shell asked for is its own
// from the engine's start of it until it commits or ends; until it starts,
// what ends is an older load the engine drops for it. Loads a page of the
// client's starts count as the shell's too: only a remote page's own
// navigation is the page's, and its failure must leave that page as it was.
class LoadOwner {
 public:
  void shell_asked() { state_ = State::asked; }
  void started() {
    if (state_ == State::asked) state_ = State::running;
  }
  // Committed, or finished however.
  void ended() {
    if (state_ == State::running) state_ = State::none;
  }
  bool shells(std::string_view document_url) const { return state_ == State::running || local_page(document_url); }

 private:
  enum class State { none, asked, running } state_ = State::none;
};

// An address as a log line shows it: a data: address can be megabytes long.
std::string url_for_log(std::string_view url);

// "[true,<value>]" or "[false,<error text or value>]".
std::string encode_reply(const Reply& reply);

// ---------------------------------------------------------------- events
// Events handed to one web view, numbered; frames waiting for events read
// them from here. Bounded: a frame that falls further behind loses the oldest.
class EventLog {
 public:
  explicit EventLog(size_t capacity = 1024) : capacity_(capacity) {}
  // Returns the new event's sequence number (first is 1).
  int64_t append(const std::string& event, const Json& payload, const std::vector<uint64_t>& ids);
  int64_t last() const { return next_ - 1; }
  bool has_after(int64_t since) const { return since < last(); }
  // "[<last>,[[event,payload,[ids]],...]]" with every event after `since`.
  std::string encode_after(int64_t since) const;

 private:
  struct Entry {
    int64_t seq;
    std::string json;  // [event,payload,[ids]]
  };
  size_t capacity_;
  int64_t next_ = 1;
  std::deque<Entry> entries_;
};

// The frames of one web view waiting for events: each holds one open request,
// found by the name its forwarder gave it. Waiting costs nothing, so none is
// ever let go to make room (it would only ask again at once); past the
// capacity a newcomer is refused instead.
template <class Reply>
class EventWaiters {
 public:
  struct Waiter {
    std::string name;
    int64_t since;
    Reply reply;
  };

  explicit EventWaiters(size_t capacity) : capacity_(capacity) {}

  // False, and nothing kept, when full. A frame that asks again replaces its earlier request.
  bool add(Waiter waiter) {
    remove(waiter.name);
    if (waiters_.size() >= capacity_) return false;
    waiters_.push_back(std::move(waiter));
    return true;
  }
  std::optional<Waiter> remove(std::string_view name) {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->name != name) continue;
      Waiter w = std::move(*it);
      waiters_.erase(it);
      return w;
    }
    return std::nullopt;
  }
  std::vector<Waiter> take_all() { return std::exchange(waiters_, {}); }
  void clear() { waiters_.clear(); }

 private:
  size_t capacity_;
  std::vector<Waiter> waiters_;
};

}  // namespace shell::gtk
