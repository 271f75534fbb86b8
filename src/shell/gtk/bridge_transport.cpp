/*
 * Carries a page's bridge calls between WebKit script messages and the shell. on_script_message
 * wraps each message's reply in a shared PendingReply and either answers it at once (malformed
 * messages, events already logged), parks it with the window's waiters, or hands a PageCall with a
 * Responder to the shared on_page_call hook. PendingReply keeps the reply and its JS context on
 * the UI thread and rejects any call left unanswered when its last reference drops. install_bridge
 * injects the scripts and connects the handler with the WindowState, and deliver_event logs an
 * event and then answers every parked waiter.
 */
#include "shell/gtk/bridge_transport.h"

#include <webkit2/webkit2.h>

#include <exception>
#include <memory>
#include <string_view>

#include "shell/gtk/backend_gtk.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

// Must match the detail of the signal name connected in install_bridge, or no message reaches
// on_script_message.
constexpr const char* bridge_handler = "dovra";

}  // namespace

// One script message waiting for its reply. The reply objects belong to the UI
// thread: whichever thread lets go of the last reference, the release (and a
// rejection, when nobody answered) happens there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(GObjectPtr<JSCContext>::ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The reply and flag are copied out because a posted release runs after this object is gone.
  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    bool answered = answered_;
    // The context goes with the task, so its last reference drops on the UI thread too.
    auto release = [reply, context = std::move(context_), answered] {
      if (!answered) {
        // Nobody took the call: the page's Promise must not hang.
        auto v = adopt_gobject(
            jsc_value_new_string(context.get(), encode_reply(Reply::rejection("the call got no reply")).c_str()));
        webkit_script_message_reply_return_value(reply, v.get());
      }
      webkit_script_message_reply_unref(reply);
    };
    if (on_ui_thread())
      release();
    else
      post_to_ui(std::move(release));
  }

  // UI thread only; later answers are dropped.
  void answer(const std::string& text) {
    // The first answer wins: a Responder called twice, or a waiter answered after its call was
    // answered, sends nothing more.
    if (answered_) return;
    answered_ = true;
    auto v = adopt_gobject(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, v.get());
  }

  // Rejects the message's promise (not a command's reply, which is always answered).
  void refuse(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
  bool answered_ = false;
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* st = static_cast<WindowState*>(data);
  // Shared because the Responder, a posted task and the waiter list may each outlive this handler;
  // whichever drops it last triggers the rejection of an unanswered call.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  if (!jsc_value_is_string(value)) {
    pending->answer(encode_reply(Reply::rejection("malformed bridge message")));
    return TRUE;
  }
  // The call's arguments are read from this text only once the call is admitted.
  std::unique_ptr<char, void (*)(gpointer)> raw(jsc_value_to_string(value), g_free);
  // A null conversion is parsed as empty text.
  auto message = parse_bridge_message(raw ? std::string_view(raw.get()) : std::string_view());
  if (!message) {
    pending->answer(encode_reply(Reply::rejection(message.error())));
    return TRUE;
  }
  if (auto* wait = std::get_if<EventsMessage>(&*message)) {
    // A negative since means "from now": with the log's last id at 7, the frame waits for events
    // after 7.
    int64_t since = wait->since < 0 ? st->events.last() : wait->since;
    if (st->events.has_after(since))
      pending->answer(st->events.encode_after(since));
    else if (!st->waiters.add({std::move(wait->waiter), since, pending}))
      pending->refuse("too many frames wait for events");
    return TRUE;
  }
  if (auto* end = std::get_if<EventsEndMessage>(&*message)) {
    // Ending a wait settles the removed waiter's promise with the log after its last entry, then
    // confirms the end message itself.
    if (auto w = st->waiters.remove(end->waiter)) w->reply->answer(st->events.encode_after(st->events.last()));
    pending->answer(encode_reply(Reply::success(nullptr)));
    return TRUE;
  }
  auto& call = std::get<CallMessage>(*message);
  // The hook may answer on any thread; the answer is moved to the UI thread, where PendingReply
  // may be touched.
  Responder responder([pending](Reply r) {
    std::string text = encode_reply(r);
    if (on_ui_thread())
      pending->answer(text);
    else
      post_to_ui([pending, text = std::move(text)] { pending->answer(text); });
  });
  // The lambda owns the message text, so the arguments can still be read after this handler
  // returns.
  auto read_payload = [raw = std::move(raw), kind = call.kind, body = call.body] {
    return read_call_arguments(kind, body);
  };
  PageCall page_call{st->label,   st->label, judged_url(call, st->document_url), call.command,
                     std::move(read_payload), responder, call.judge_only};
  auto& hooks = st->shared->hooks;
  // A throwing hook still settles the page's Promise; if it had already answered, the rejection is
  // dropped.
  try {
    if (hooks.on_page_call)
      hooks.on_page_call(std::move(page_call));
    else
      responder(Reply::rejection("Command " + call.command + " not found"));
  } catch (const std::exception& e) {
    responder(Reply::rejection(e.what()));
  } catch (...) {
    responder(Reply::rejection("the command failed"));
  }
  // TRUE tells WebKit the reply is taken care of, now or later through the PendingReply.
  return TRUE;
}

void add_user_scripts(WebKitUserContentManager* content, const std::vector<std::string>& page_scripts,
                      const WindowDescription& d) {
  auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                 world, nullptr, nullptr)
              : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                       nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  // Built once per process, since the size limit and error text never change.
  static const std::string forwarder = std::string(forwarder_script) + "(" +
                                       std::to_string(max_bridge_message_bytes) + "," +
                                       Json(message_too_large_error()).dump() + ");";
  // The forwarder runs in the separate bridge world; the bridge and every other script run in the
  // page's own world.
  add(forwarder, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, bridge_world);
  add(bridge_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  for (const auto& s : page_scripts) add(s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
  for (const auto& s : d.initialization_scripts)
    add(s.source, s.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        nullptr);
}

}  // namespace

void install_bridge(WindowState* st, const std::vector<std::string>& page_scripts, const WindowDescription& d) {
  add_user_scripts(st->content, page_scripts, d);
  webkit_user_content_manager_register_script_message_handler_with_reply(st->content, bridge_handler, bridge_world);
  // st is passed raw, so it must outlive the content manager's signal connection.
  g_signal_connect(st->content, "script-message-with-reply-received::dovra", G_CALLBACK(on_script_message), st);
}

void deliver_event(WindowState* st, const std::string& event, const Json& payload,
                   const std::vector<uint64_t>& listener_ids) {
  st->events.append(event, payload, listener_ids);
  // take_all empties the list; each waiter gets the events after its own since.
  for (auto& w : st->waiters.take_all()) w.reply->answer(st->events.encode_after(w.since));
}

}  // namespace shell::gtk
