// Events: the page listeners of each web view, the shell's own listeners,
// and delivering to both.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/app_inner.h"
#include "shell/core/backend.h"

namespace shell {

// Only ASCII letters, digits and '-', '/', ':', '_' pass, so "plugin:a/b_c" is valid while "a b"
// and "" are not; reading bytes as unsigned char makes every byte above 127 fail the range checks.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == ':' || c == '_';
  });
}

namespace {

// Delivers to the page listeners of one web view, on the UI thread.
void deliver_to_webview(const std::shared_ptr<AppInner>& inner, const std::string& label, const std::string& event,
                        const Json& payload) {
  // Ids are gathered under events_mutex and the lock is released before the backend is touched, so
  // no backend call runs while the mutex is held.
  std::vector<uint64_t> ids;
  {
    std::lock_guard lock(inner->events_mutex);
    for (const auto& l : inner->page_listeners)
      if (l.webview == label && l.event == event) ids.push_back(l.id);
  }
  if (ids.empty()) return;
  // The lambda holds its own copies of label, event, payload and ids because a posted send runs
  // later, after the caller's arguments are gone.
  auto send = [inner, label, event, payload, ids] {
    // A posted send can run after the window has closed, so it checks that the label still exists
    // at send time; the delivery result is then discarded.
    auto labels = inner->backend->window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) return;
    (void)inner->backend->webview_deliver_event(label, event, payload, ids);
  };
  if (inner->backend->on_ui_thread())
    send();
  else
    inner->backend->post(send);
}

void deliver_to_app_listeners(const std::shared_ptr<AppInner>& inner, std::string_view event, const Json& payload) {
  // Handlers are copied and then called outside the lock, so a handler that calls listen or
  // unlisten does not contend for a lock still held; a handler removed during delivery still
  // receives this payload.
  std::vector<std::function<void(const Json&)>> handlers;
  {
    std::lock_guard lock(inner->events_mutex);
    for (const auto& [id, l] : inner->app_listeners)
      if (l.event == event) handlers.push_back(l.handler);
  }
  for (auto& h : handlers) h(payload);
}

}  // namespace

// The label is not checked: a label with no matching page listeners produces no delivery and still
// returns success.
Status App::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
  if (!is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  deliver_to_webview(inner_, std::string(label), std::string(event), payload);
  return {};
}

Status App::emit(std::string_view event, const Json& payload) const {
  if (!is_valid_event_name(event)) return fail("invalid event name: " + std::string(event));
  // Each web view label is collected once, in the order first seen, so a view with several
  // listeners for this event gets one delivery carrying all their ids.
  std::vector<std::string> labels;
  {
    std::lock_guard lock(inner_->events_mutex);
    for (const auto& l : inner_->page_listeners)
      if (l.event == event && std::find(labels.begin(), labels.end(), l.webview) == labels.end())
        labels.push_back(l.webview);
  }
  for (const auto& label : labels) deliver_to_webview(inner_, label, std::string(event), payload);
  // App listeners run after the page deliveries, synchronously on the calling thread, while page
  // delivery may only have been posted to the UI thread.
  deliver_to_app_listeners(inner_, event, payload);
  return {};
}

uint64_t App::listen(std::string event, std::function<void(const Json&)> handler) const {
  std::lock_guard lock(inner_->events_mutex);
  // The pre-increment under the lock gives each listen call an id that no earlier call returned;
  // unlisten with an unknown id erases nothing.
  uint64_t id = ++inner_->next_listener_id;
  inner_->app_listeners[id] = AppInner::AppListener{std::move(event), std::move(handler)};
  return id;
}

void App::unlisten(uint64_t id) const {
  std::lock_guard lock(inner_->events_mutex);
  inner_->app_listeners.erase(id);
}

// Skips the name check and all page listeners: only the shell's own listeners hear internal
// events.
void App::emit_internal(std::string_view event, const Json& payload) const {
  deliver_to_app_listeners(inner_, event, payload);
}

// The id comes from the page, not from next_listener_id, and nothing rejects duplicates: the same
// triple added twice is stored twice.
void add_page_listener(AppInner& inner, const std::string& webview, std::string event, uint64_t id) {
  std::lock_guard lock(inner.events_mutex);
  inner.page_listeners.push_back({webview, std::move(event), id});
}

// Every entry matching web view, event and id is removed; when none match, the call quietly does
// nothing.
void remove_page_listener(AppInner& inner, const std::string& webview, const std::string& event, uint64_t id) {
  std::lock_guard lock(inner.events_mutex);
  std::erase_if(inner.page_listeners, [&](const AppInner::PageListener& l) {
    return l.webview == webview && l.event == event && l.id == id;
  });
}

// Removes all of the web view's listeners, for every event.
void drop_page_listeners(AppInner& inner, const std::string& webview) {
  std::lock_guard lock(inner.events_mutex);
  std::erase_if(inner.page_listeners, [&](const AppInner::PageListener& l) { return l.webview == webview; });
}

}  // namespace shell
