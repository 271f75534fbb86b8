#pragma once
// Private to the GTK backend's own files: what the backend keeps for each
// window, and what its parts (the bridge's transport, page recovery, deferred
// loads, window chrome) need of it. UI thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/base/restart_budget.h"
#include "shell/core/backend.h"
#include "shell/gtk/drawn_reveal.h"
#include "shell/gtk/protocol.h"

namespace shell::gtk {

class GtkBackend;
class PendingReply;  // bridge_transport.cpp

// Frames that registered listeners each keep one request for events open
// (frames that go away say so); far beyond what a page needs, yet bounded.
constexpr size_t max_event_waiters = 256;

// What the backend shares with every window's handlers.
struct BackendShared {
  BackendHooks hooks;
  std::string product_name;
  bool quitting = false;  // the web processes end with us: nothing to bring back
};

struct WindowState {
  GtkBackend* backend = nullptr;
  BackendShared* shared = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  PermissionHandler permission_handler;
  std::string download_origin;
  LoadFailedHandler load_failed_handler;
  bool takes_focus = true;
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool on_all_workspaces = false;
  // Where the window was when it was hidden: a window the agent closed to
  // the tray comes back there, not where the window manager would put it.
  std::optional<std::pair<int, int>> hidden_at;
  EventLog events;
  EventWaiters<std::shared_ptr<PendingReply>> waiters{max_event_waiters};
  // The main document the view has committed, which main-frame calls are
  // judged by. It follows same-document navigations (pushState) but never a
  // provisional load: the old document must not get the rights of a page that
  // has not committed yet.
  std::string document_url;
  bool provisional = false;
  LoadOwner loads;
  // The page the window opened with: where it goes back to when its web
  // process dies, until that keeps happening and the stopped page shows.
  std::string start_url;
  // A page that kills its process at once must not be restarted for ever:
  // the third end within a minute shows the stopped page.
  RestartBudget restarts{3, std::chrono::seconds(60)};
  // Holds the web view and, once the page keeps losing its process, the
  // window's own stopped page in its place.
  GtkWidget* stack = nullptr;
  GtkWidget* page = nullptr;  // the stack's child holding the web view
  GtkWidget* stopped_page = nullptr;
  GtkWidget* reload_button = nullptr;
  bool stopped = false;
  bool restoring = false;  // left the stopped page; its own page not committed yet
  // The page this window loads once the first window's page has loaded.
  std::string deferred_url;
  bool have_geometry = false;
  int x = 0, y = 0, width = 0, height = 0;
  // Set for windows that show only what their page has drawn.
  std::shared_ptr<DrawnReveal> reveal;
};

// Defined in backend.cpp.

// The engine shows the new address at once, before the load has even started.
void load(WindowState* st, const std::string& url);
// Hands the event to the window's listeners, which may prevent a close.
void emit(WindowState* st, WindowEvent& event);
void emit(WindowState* st, WindowEventKind kind);
// The view's document is gone: what it and its frames registered goes too.
void document_replaced(WindowState* st);

}  // namespace shell::gtk
