// The GTK 3 + WebKitGTK 4.1 backend: windows, web views, the local scheme,
// the page bridge's transport, window events and monitors.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
// Xlib's macros collide with the shell's names.
#undef Status
#undef None

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <unistd.h>

#include "shell/base/restart_budget.h"
#include "shell/core/backend.h"
#include "shell/gtk/backend_gtk.h"
#include "shell/gtk/bridge_scripts.h"
#include "shell/gtk/data_folder.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/drawn_reveal.h"
#include "shell/gtk/no_shade.h"
#include "shell/gtk/permission_dialog.h"
#include "shell/gtk/protocol.h"
#include "shell/gtk/sandbox.h"

namespace shell::gtk {

namespace {

std::atomic<std::thread::id> ui_thread_id{};

constexpr const char* bridge_world = "dovra-bridge";
constexpr const char* bridge_handler = "dovra";
// Frames that registered listeners each keep one request for events open
// (frames that go away say so); far beyond what a page needs, yet bounded.
constexpr size_t max_event_waiters = 256;
// A deferred page loads this long after the first window has settled on a
// local page (the web application unreachable, say).
constexpr guint deferred_load_idle_s = 3;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovra: a task on the UI thread failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dovra: a task on the UI thread failed\n");
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// One script message waiting for its reply. The reply objects belong to the UI
// thread: whichever thread lets go of the last reference, the release (and a
// rejection, when nobody answered) happens there.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    bool answered = answered_;
    auto release = [reply, context, answered] {
      if (!answered) {
        // Nobody took the call: the page's Promise must not hang.
        JSCValue* v = jsc_value_new_string(context, encode_reply(Reply::rejection("the call got no reply")).c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_ui_thread())
      release();
    else
      post_to_ui(release);
  }

  // UI thread only; later answers are dropped.
  void answer(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    JSCValue* v = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, v);
    g_object_unref(v);
  }

  // Rejects the message's promise (not a command's reply, which is always answered).
  void refuse(const std::string& text) {
    if (answered_) return;
    answered_ = true;
    webkit_script_message_reply_return_error_message(reply_, text.c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  bool answered_ = false;
};

class GtkBackend;

struct WindowState {
  GtkBackend* backend = nullptr;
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
  EventLog events;
  EventWaiters<std::shared_ptr<PendingReply>> waiters{max_event_waiters};
  // The main document the view has committed, which main-frame calls are
  // judged by. It follows same-document navigations (pushState) but never a
  // provisional load: the old document must not get the rights of a page that
  // has not committed yet.
  std::string document_url;
  bool provisional = false;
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

std::string data_folder(const std::string& identifier) {
  const char* base = g_get_user_data_dir();
  if (!base || !*base || identifier.empty()) return {};
  return std::string(base) + "/" + identifier;
}

PhysicalRect physical(const GdkRectangle& r, int scale) {
  return PhysicalRect{saturate(double(r.x) * scale), saturate(double(r.y) * scale), saturate(double(r.width) * scale),
                      saturate(double(r.height) * scale)};
}

Monitor to_monitor(GdkMonitor* monitor) {
  GdkRectangle area, work;
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  int scale = gdk_monitor_get_scale_factor(monitor);
  if (scale < 1) scale = 1;
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", physical(area, scale), physical(work, scale), double(scale)};
}

// Windows without an icon of their own show this one (_NET_WM_ICON); without
// it the window manager draws a generic glyph for the client.
void set_default_window_icon(const std::optional<Image>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 || icon->rgba.size() != size_t(icon->width) * icon->height * 4)
    return;
  GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon->width),
                                                int(icon->height), int(icon->width) * 4);
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

bool contains(const PhysicalRect& r, PhysicalPosition p) {
  return int64_t(p.x) >= r.x && int64_t(p.x) < int64_t(r.x) + r.width && int64_t(p.y) >= r.y &&
         int64_t(p.y) < int64_t(r.y) + r.height;
}

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override = default;

  Status initialize(const Context& context, BackendHooks hooks) override {
    ui_thread_id.store(std::this_thread::get_id());
    hooks_ = std::move(hooks);
    assets_ = context.assets;
    identifier_ = hooks_.identifier.empty() ? context.config.identifier : hooks_.identifier;
    // A second start needs the session bus alone: it hands over before any
    // display, toolkit or sandbox work, so it is quick even on a loaded
    // machine and works without a display.
    if (hooks_.on_second_instance) {
      if (auto ok = single_instance_check(identifier_, hooks_.on_second_instance); !ok) return ok;
    }
    g_set_application_name(context.config.product_name.c_str());  // notifications name the product
    product_name_ = context.config.product_name;
    // Trying bubblewrap takes a process start; it overlaps with opening the display.
    sandbox_check_ = std::async(std::launch::async, web_sandbox_unavailable);
    // A Wayland window can neither keep itself above others nor be placed by
    // us, so X (XWayland on a Wayland desktop) comes first; GDK_BACKEND, when
    // set, still decides.
    gdk_set_allowed_backends("x11,*");
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    if (!GDK_IS_X11_DISPLAY(gdk_display_get_default()))
      std::fprintf(stderr,
                   "dovra: no X display: the incoming-call pop-up cannot be kept above other windows or placed\n");
    window_icon_ = context.default_window_icon;
    set_default_window_icon(window_icon_);
    create_web_context();
    return {};
  }

  [[noreturn]] void run(std::function<void()> on_ready) override {
    post(std::move(on_ready));
    gtk_main();
    std::fflush(nullptr);
    std::_Exit(0);
  }

  [[noreturn]] void exit(int code) override {
    quitting_ = true;  // the web processes end with us: nothing to bring back
    facilities_cleanup();
    std::fflush(nullptr);
    std::_Exit(code);
  }

  bool on_ui_thread() const override { return gtk::on_ui_thread(); }
  void post(std::function<void()> fn) override { post_to_ui(std::move(fn)); }

  // ------------------------------------------------------------ windows
  Status create_window(const WindowDescription& d) override {
    if (!context_) return fail("the window backend is not initialised");
    if (find(d.label)) return fail("a window with label `" + d.label + "` already exists");
    auto state = std::make_unique<WindowState>();
    WindowState* st = state.get();
    st->backend = this;
    st->label = d.label;
    st->permission_handler = d.permission_handler;
    st->download_origin = d.download_origin;
    st->load_failed_handler = d.load_failed_handler;
    st->takes_focus = d.focused;
    st->resizable = d.resizable;
    st->minimizable = d.minimizable;
    st->on_all_workspaces = d.visible_on_all_workspaces;
    st->maximizable = d.maximizable;
    st->closable = d.closable;

    st->content = webkit_user_content_manager_new();
    add_user_scripts(st->content, d);
    webkit_user_content_manager_register_script_message_handler_with_reply(st->content, bridge_handler, bridge_world);
    g_signal_connect(st->content, "script-message-with-reply-received::dovra", G_CALLBACK(on_script_message), st);

    WebKitSettings* settings = make_settings(engine_tuning(d.background_throttling, d.browser_arguments));
    // Later views join the first one's web process (and so its context): one
    // renderer for both windows instead of a second one of ~180 MB. Each keeps
    // its own content manager and settings.
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
    if (related)
      st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              st->content, "settings", settings, nullptr));
    else
      st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              st->content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(st->content);  // the view holds it
    g_signal_connect(st->view, "permission-request", G_CALLBACK(on_permission_request), st);
    g_signal_connect(st->view, "load-changed", G_CALLBACK(on_load_changed), st);
    g_signal_connect(st->view, "notify::uri", G_CALLBACK(on_uri_changed), st);
    g_signal_connect(st->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), st);
    g_signal_connect(st->view, "load-failed", G_CALLBACK(on_load_failed), st);

    int w = std::max(1, int(std::lround(d.inner_size.width)));
    int h = std::max(1, int(std::lround(d.inner_size.height)));
    GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    st->window = GTK_WIDGET(win);
    gtk_window_set_title(win, d.title.c_str());
    gtk_window_set_default_size(win, w, h);
    if (!d.resizable) {
      // A fixed window takes its child's requested size.
      gtk_widget_set_size_request(GTK_WIDGET(st->view), w, h);
      gtk_window_set_resizable(win, FALSE);
    }
    gtk_window_set_decorated(win, d.decorations);
    gtk_window_set_deletable(win, d.closable);
    gtk_window_set_keep_above(win, d.always_on_top);
    gtk_window_set_keep_below(win, d.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(win, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(win, d.skip_taskbar);
    if (d.visible_on_all_workspaces) gtk_window_stick(win);
    // Unfocused windows come up without taking the focus, yet a click still focuses them.
    gtk_window_set_focus_on_map(win, d.focused);
    gtk_window_set_accept_focus(win, TRUE);
    st->stack = gtk_stack_new();
    gtk_container_add(GTK_CONTAINER(win), st->stack);
    if (d.reveal_when_drawn) {
      st->reveal = DrawnReveal::attach(win, GTK_CONTAINER(st->stack), st->view, d.background_colour.value_or(0xffffff),
                                       bridge_world);
    } else {
      if (d.background_colour) set_background_colour(st->view, *d.background_colour);
      gtk_container_add(GTK_CONTAINER(st->stack), GTK_WIDGET(st->view));
    }
    st->page = GTK_WIDGET(st->view);
    while (gtk_widget_get_parent(st->page) != st->stack) st->page = gtk_widget_get_parent(st->page);
    gtk_widget_show(GTK_WIDGET(st->view));
    gtk_widget_show(st->stack);

    g_signal_connect(win, "realize", G_CALLBACK(on_realize), st);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), st);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), st);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), st);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), st);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), st);
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_factor), st);

    windows_.push_back(std::move(state));
    if (d.webview_focused) gtk_widget_grab_focus(GTK_WIDGET(st->view));
    st->start_url = resolve_window_url(d.url);
    if (d.load_after_first_window && !d.visible && windows_.size() > 1 && !first_window_remote_) {
      st->deferred_url = st->start_url;
      if (!windows_.front()->provisional) arm_deferred_timer();
      return {};
    }
    load(st, st->start_url);
    if (d.visible)
      gtk_widget_show(st->window);
    else
      gtk_widget_realize(st->window);  // the page loads and runs while hidden
    return {};
  }

  std::vector<std::string> window_labels() const override {
    std::vector<std::string> labels;
    for (const auto& w : windows_) labels.push_back(w->label);
    return labels;
  }

  Status window_show(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    load_deferred(st);
    // GTK keeps the sticky state the window had when it was hidden, and the
    // window manager drops it when the window is withdrawn.
    if (st->on_all_workspaces) gtk_window_stick(GTK_WINDOW(st->window));
    // Focus-on-map is off for unfocused windows: mapping does not activate them.
    if (st->reveal)
      st->reveal->show();
    else
      gtk_widget_show(st->window);
    return {};
  }

  Status window_hide(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    if (st->reveal)
      st->reveal->hide();
    else
      gtk_widget_hide(st->window);
    return {};
  }

  Status window_unminimize(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    gtk_window_deiconify(GTK_WINDOW(st->window));
    return {};
  }

  Status window_focus(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    gtk_widget_realize(st->window);
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(st->window);
    // Window managers refuse activation without a real timestamp.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
    gtk_window_present_with_time(GTK_WINDOW(st->window), time);
    return {};
  }

  Status window_set_position(const std::string& label, PhysicalPosition p) override {
    auto* st = find(label);
    if (!st) return missing(label);
    int scale = std::max(1, gtk_widget_get_scale_factor(st->window));
    gtk_window_move(GTK_WINDOW(st->window), int(std::floor(double(p.x) / scale)), int(std::floor(double(p.y) / scale)));
    return {};
  }

  Status window_request_user_attention(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    gtk_window_set_urgency_hint(GTK_WINDOW(st->window), TRUE);
    return {};
  }

  Result<bool> window_is_visible(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    if (st->reveal) return st->reveal->visible();
    return bool(gtk_widget_get_visible(st->window));
  }

  Result<PhysicalPosition> window_outer_position(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(st->window), &x, &y);
    int scale = std::max(1, gtk_widget_get_scale_factor(st->window));
    return PhysicalPosition{saturate(double(x) * scale), saturate(double(y) * scale)};
  }

  Status webview_navigate(const std::string& label, const std::string& url) override {
    auto* st = find(label);
    if (!st) return missing(label);
    st->deferred_url.clear();
    // Sent somewhere by the shell (a sign-in link, a ring for the pop-up), a
    // stopped window comes back as after "Reload", on that page.
    if (st->stopped) leave_stopped_page(st);
    load(st, resolve_window_url(url));
    return {};
  }

  Result<std::string> webview_url(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    if (!st->deferred_url.empty()) return st->deferred_url;
    const char* uri = webkit_web_view_get_uri(st->view);
    if (!uri) return fail("the web view shows no page");
    return std::string(uri);
  }

  Result<std::string> webview_document_url(const std::string& label) override {
    auto* st = find(label);
    if (!st) return missing(label);
    if (st->document_url.empty()) return fail("the web view has no page yet");
    return st->document_url;
  }

  Status webview_deliver_event(const std::string& label, const std::string& event, const Json& payload,
                               const std::vector<uint64_t>& listener_ids) override {
    auto* st = find(label);
    if (!st) return missing(label);
    st->events.append(event, payload, listener_ids);
    for (auto& w : st->waiters.take_all()) w.reply->answer(st->events.encode_after(w.since));
    return {};
  }

  // ------------------------------------------------------------ monitors
  Result<PhysicalPosition> cursor_position() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return fail("no pointer device");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
    return PhysicalPosition{saturate(double(x) * scale), saturate(double(y) * scale)};
  }

  Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      Monitor m = to_monitor(gdk_display_get_monitor(display, i));
      if (contains(m.area, point)) return std::optional<Monitor>(m);
    }
    return std::optional<Monitor>();
  }

  Result<std::optional<Monitor>> primary_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return fail("no display");
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::optional<Monitor>();
    return std::optional<Monitor>(to_monitor(monitor));
  }

  // ------------------------------------------------------------ facilities
  Status create_tray_icon(const TrayIconDescription& description, App app) override {
    return gtk::create_tray_icon(description, std::move(app));
  }

  Status open_url(const std::string& url) override {
    return gtk::open_url(url);
  }

  Status show_notification(const Notification& notification) override {
    return gtk::show_notification(identifier_, notification, window_icon_);
  }

  bool notification_permission_granted() override {
    return gtk::notification_permission_granted();
  }

 private:
  WindowState* find(const std::string& label) const {
    for (const auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }
  // The engine shows the new address at once, before the load has even started.
  static void load(WindowState* st, const std::string& url) {
    st->provisional = true;
    webkit_web_view_load_uri(st->view, url.c_str());
  }
  static std::unexpected<std::string> missing(const std::string& label) { return fail("window not found: " + label); }

  static void load_deferred(WindowState* st) {
    if (st->deferred_url.empty()) return;
    std::string url = std::move(st->deferred_url);
    st->deferred_url.clear();
    load(st, url);
    gtk_widget_realize(st->window);  // the page loads and runs while hidden
  }
  void load_all_deferred() {
    cancel_deferred_timer();
    for (auto& w : windows_) load_deferred(w.get());
  }
  void cancel_deferred_timer() {
    if (deferred_timer_) g_source_remove(deferred_timer_);
    deferred_timer_ = 0;
  }
  void arm_deferred_timer() {
    cancel_deferred_timer();
    deferred_timer_ = g_timeout_add_seconds(deferred_load_idle_s, on_deferred_timer, this);
  }
  bool any_deferred() const {
    for (const auto& w : windows_)
      if (!w->deferred_url.empty()) return true;
    return false;
  }
  // Deferred pages wait for the first window: they load once it has loaded a
  // remote page, or has stayed on a local one for a while.
  void first_window_load(WindowState* st, WebKitLoadEvent event) {
    if (st != windows_.front().get()) return;
    if (event == WEBKIT_LOAD_STARTED) {
      cancel_deferred_timer();
    } else if (event == WEBKIT_LOAD_FINISHED) {
      if (!st->document_url.empty() && !st->document_url.starts_with(local_origin)) {
        first_window_remote_ = true;
        load_all_deferred();
      } else if (any_deferred()) {
        arm_deferred_timer();
      }
    }
  }
  static gboolean on_deferred_timer(gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    self->deferred_timer_ = 0;
    self->load_all_deferred();
    return G_SOURCE_REMOVE;
  }

  void create_web_context() {
    std::string base = data_folder(identifier_);
    bool unsafe_folder = !base.empty() && !make_private_data_folder(base);
    if (unsafe_folder) base.clear();
    if (!base.empty()) {
      std::string cache = base + "/cache";
      data_manager_ = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory",
                                                     cache.c_str(), nullptr);
    } else if (unsafe_folder) {
      data_manager_ = webkit_website_data_manager_new_ephemeral();
    } else {
      data_manager_ = webkit_website_data_manager_new(nullptr);
    }
    context_ = webkit_web_context_new_with_website_data_manager(data_manager_);
    confine_web_processes(context_, sandbox_check_.get());
    if (!base.empty()) {
      // Without a file the cookies live only as long as the process: the agent
      // would have to sign in after every start.
      std::string cookies = base + "/cookies.sqlite";
      webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(data_manager_),
                                                   cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    }
    take_over_downloads(context_, [this](WebKitWebView* view) { return download_source(view); });
    webkit_web_context_register_uri_scheme(context_, std::string(local_scheme).c_str(), on_scheme_request, this,
                                           nullptr);
    // Not "local": module scripts from a local scheme do not load.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(local_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(local_scheme).c_str());
  }

  std::optional<DownloadSource> download_source(WebKitWebView* view) const {
    for (const auto& w : windows_)
      if (w->view == view) return DownloadSource{w->label, w->download_origin, w->document_url};
    return std::nullopt;
  }

  void add_user_scripts(WebKitUserContentManager* content, const WindowDescription& d) {
    auto add = [&](const std::string& source, WebKitUserContentInjectedFrames frames, const char* world) {
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                   world, nullptr, nullptr)
                : webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                         nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    static const std::string forwarder = std::string(forwarder_script) + "(" +
                                         std::to_string(max_bridge_message_bytes) + "," +
                                         Json(message_too_large_error()).dump() + ");";
    add(forwarder, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, bridge_world);
    add(bridge_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& s : hooks_.page_scripts) add(s, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    for (const auto& s : d.initialization_scripts)
      add(s.source, s.main_frame_only ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
          nullptr);
  }

  static WebKitSettings* make_settings(const EngineTuning& tuning) {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_media_stream(settings, tuning.media_stream);
    webkit_settings_set_enable_webrtc(settings, tuning.webrtc);
    webkit_settings_set_media_playback_requires_user_gesture(settings, !tuning.autoplay_without_gesture);
    if (tuning.keep_timers_when_hidden) {
      WebKitFeatureList* features = webkit_settings_get_all_features();
      for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        // By default a hidden page's timers drop to one tick per second.
        if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
          webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
      webkit_feature_list_unref(features);
    }
    return settings;
  }

  // ------------------------------------------------------------ signal handlers
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkBackend*>(data);
    std::optional<Assets::Served> served;
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    if (uri) {
      if (g_strcmp0(g_uri_get_host(uri), "localhost") == 0) {
        const char* path = g_uri_get_path(uri);
        try {
          served = self->assets_.serve(path && *path ? path : "/");
        } catch (...) {
          served.reset();
        }
      }
      g_uri_unref(uri);
    }
    // The stream takes the decompressed file over instead of a copy of it.
    auto* body = new std::string(served ? std::move(served->bytes) : std::string("Not Found"));
    const std::string length = std::to_string(body->size());
    GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    std::string type = served ? std::string(served->content_type) : "text/plain";
    webkit_uri_scheme_response_set_status(response, served ? 200 : 404, served ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    // Pages read the type from the headers (fetch); without them it is null there.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", type.c_str());
    soup_message_headers_replace(headers, "Content-Length", length.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (!jsc_value_is_string(value)) {
      pending->answer(encode_reply(Reply::rejection("malformed bridge message")));
      return TRUE;
    }
    // The call's arguments are read from this text only once the call is admitted.
    std::unique_ptr<char, void (*)(gpointer)> raw(jsc_value_to_string(value), g_free);
    auto message = parse_bridge_message(raw ? std::string_view(raw.get()) : std::string_view());
    if (!message) {
      pending->answer(encode_reply(Reply::rejection(message.error())));
      return TRUE;
    }
    if (auto* wait = std::get_if<EventsMessage>(&*message)) {
      int64_t since = wait->since < 0 ? st->events.last() : wait->since;
      if (st->events.has_after(since))
        pending->answer(st->events.encode_after(since));
      else if (!st->waiters.add({std::move(wait->waiter), since, pending}))
        pending->refuse("too many frames wait for events");
      return TRUE;
    }
    if (auto* end = std::get_if<EventsEndMessage>(&*message)) {
      if (auto w = st->waiters.remove(end->waiter)) w->reply->answer(st->events.encode_after(st->events.last()));
      pending->answer(encode_reply(Reply::success(nullptr)));
      return TRUE;
    }
    auto& call = std::get<CallMessage>(*message);
    Responder responder([pending](Reply r) {
      std::string text = encode_reply(r);
      if (gtk::on_ui_thread())
        pending->answer(text);
      else
        post_to_ui([pending, text = std::move(text)] { pending->answer(text); });
    });
    auto read_payload = [raw = std::move(raw), kind = call.kind, body = call.body] {
      return read_call_arguments(kind, body);
    };
    PageCall page_call{st->label,   st->label, judged_url(call, st->document_url), call.command,
                       std::move(read_payload), responder, call.judge_only};
    auto& hooks = st->backend->hooks_;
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
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        st->provisional = true;
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED: {
        // Same-document navigations commit nothing: this is a new document.
        st->provisional = false;
        const char* uri = webkit_web_view_get_uri(view);
        st->document_url = uri ? uri : "";
        // The old document's frames are gone, and with them whatever waited for events.
        st->waiters.clear();
        document_replaced(st);
        if (st->restoring) {
          st->restoring = false;
          emit(st, WindowEventKind::page_restored);
        }
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        // Also the end of a load that failed before committing: the old document stays.
        st->provisional = false;
        break;
    }
    st->backend->first_window_load(st, event);
  }

  // A load that a newer one replaced, or that became a download, failed nothing.
  static bool replaced_load(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           error->domain == WEBKIT_POLICY_ERROR;
  }

  // The window may have a page of its own for a failed load, in place of the
  // engine's bare error text.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (!st->load_failed_handler || !uri || !error || replaced_load(error)) return FALSE;
    std::optional<std::string> instead;
    try {
      instead = st->load_failed_handler(uri);
    } catch (...) {
      return FALSE;
    }
    if (!instead) return FALSE;
    load(st, resolve_window_url(*instead));
    return TRUE;
  }

  static void document_replaced(WindowState* st) {
    auto& hooks = st->backend->hooks_;
    if (!hooks.on_document_replaced) return;
    try {
      hooks.on_document_replaced(st->label);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dovra: dropping a replaced document's listeners failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "dovra: dropping a replaced document's listeners failed\n");
    }
  }

  // The page's process died: killed, out of memory, a renderer fault. The
  // window must not keep showing a dead picture; a page that keeps killing its
  // process gets the stopped page instead, so nothing restarts for ever.
  // Both windows share one process, so each comes here on its own.
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (st->backend->quitting_ || st->stopped) return;
    // The dead document's frames, and what they waited for or listened to, are gone.
    st->document_url.clear();
    st->waiters.clear();
    document_replaced(st);
    const char* next;
    if (st->restarts.allows_restart(RestartBudget::Clock::now())) {
      next = "starting its page again";
      load(st, st->start_url);
    } else {
      next = "showing the stopped page";
      show_stopped_page(st);
    }
    std::fprintf(stderr, "dovra: the web process of window \"%s\" ended (%s); %s\n", st->label.c_str(),
                 termination_reason(reason), next);
  }

  static const char* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
      case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded memory limit";
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "terminated";
    }
    return "unknown reason";
  }

  // The stopped page belongs to the window, not to a web process: it needs
  // none, so it never dies with one, shows whenever the window does, and its
  // "Reload" works however often the process died before.
  static void show_stopped_page(WindowState* st) {
    st->stopped = true;
    st->restoring = false;
    if (!st->stopped_page) st->backend->make_stopped_page(st);
    gtk_stack_set_visible_child(GTK_STACK(st->stack), st->stopped_page);
    gtk_widget_grab_focus(st->reload_button);
    emit(st, WindowEventKind::page_stopped);
  }

  void make_stopped_page(WindowState* st) {
    use_stopped_page_style();
    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_halign(page, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(page, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(page), "dovra-stopped");
    GtkWidget* heading = gtk_label_new((product_name_ + " stopped unexpectedly").c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(heading), "dovra-heading");
    gtk_label_set_line_wrap(GTK_LABEL(heading), TRUE);
    gtk_label_set_justify(GTK_LABEL(heading), GTK_JUSTIFY_CENTER);
    GtkWidget* reload = gtk_button_new_with_label("Reload");
    gtk_widget_set_halign(reload, GTK_ALIGN_CENTER);
    gtk_style_context_add_class(gtk_widget_get_style_context(reload), "dovra-reload");
    g_signal_connect(reload, "clicked", G_CALLBACK(on_reload_clicked), st);
    gtk_box_pack_start(GTK_BOX(page), heading, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(page), reload, FALSE, FALSE, 0);
    gtk_stack_add_named(GTK_STACK(st->stack), page, "stopped");
    gtk_widget_show_all(page);
    st->stopped_page = page;
    st->reload_button = reload;
  }

  // The launcher's look: a blue button, a heading over it.
  static void use_stopped_page_style() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, R"(
.dovra-stopped { padding: 32px; }
.dovra-stopped .dovra-heading { font-size: 18px; font-weight: bold; }
.dovra-stopped button.dovra-reload { margin-top: 8px; border: none; border-radius: 8px; padding: 8px 20px;
  background-image: none; background-color: #2563eb; box-shadow: none; }
.dovra-stopped button.dovra-reload:hover { background-color: #1d4ed8; }
.dovra-stopped button.dovra-reload label { color: #ffffff; text-shadow: none; }
)",
                                    -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // The agent's way back, however often the process died before: the window
  // counts its process ends afresh and loads its first page, in a new web
  // process when none runs. (A stopped pop-up, hidden, comes back with the
  // main window: see incoming_call's window events.)
  static void on_reload_clicked(GtkButton*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    leave_stopped_page(st);
    load(st, st->start_url);
  }

  // Its own page is back once that commits (page_restored).
  static void leave_stopped_page(WindowState* st) {
    st->stopped = false;
    st->restoring = true;
    st->restarts.reset();
    gtk_stack_set_visible_child(GTK_STACK(st->stack), st->page);
    if (gtk_widget_is_focus(st->reload_button)) gtk_widget_grab_focus(GTK_WIDGET(st->view));
  }

  // Same-document navigations (pushState, fragments) change the address
  // without a load. So does a load the shell asks for, before it even starts,
  // and during a provisional load the address is the one being loaded.
  static void on_uri_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    if (!st->provisional && uri && within_document(st->document_url, uri)) st->document_url = uri;
  }

  static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    auto& hooks = st->backend->hooks_;
    if (!st->permission_handler || !hooks.webview_handle) return FALSE;
    return handle_permission_request(GTK_WINDOW(st->window), view, request, st->permission_handler,
                                     hooks.webview_handle(st->label), st->document_url);
  }

  static void on_realize(GtkWidget* widget, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (st->minimizable && st->maximizable) return;
    GdkWindow* w = gtk_widget_get_window(widget);
    if (!w) return;
    // Only the window manager can take the minimise and maximise buttons away:
    // most honour the Motif functions and decorations.
    int functions = GDK_FUNC_MOVE;
    if (st->resizable) functions |= GDK_FUNC_RESIZE;
    if (st->minimizable) functions |= GDK_FUNC_MINIMIZE;
    if (st->maximizable) functions |= GDK_FUNC_MAXIMIZE;
    if (st->closable) functions |= GDK_FUNC_CLOSE;
    gdk_window_set_functions(w, GdkWMFunction(functions));
    if (gtk_window_get_decorated(GTK_WINDOW(widget))) {
      int decorations = GDK_DECOR_BORDER | GDK_DECOR_TITLE | GDK_DECOR_MENU;
      if (st->resizable) decorations |= GDK_DECOR_RESIZEH;
      if (st->minimizable) decorations |= GDK_DECOR_MINIMIZE;
      if (st->maximizable) decorations |= GDK_DECOR_MAXIMIZE;
      gdk_window_set_decorations(w, GdkWMDecoration(decorations));
    }
    // Openbox ignores the Motif hint for minimising and keeps offering it to
    // normal windows; a toolbar keeps its title bar and close button but can
    // be neither minimised nor maximised.
    if (!st->minimizable && !st->maximizable && !st->resizable) {
      gtk_window_set_type_hint(GTK_WINDOW(widget), GDK_WINDOW_TYPE_HINT_TOOLBAR);
      focus_on_click(GTK_WINDOW(widget));
    }
    // Rolled up, it would be as good as minimised.
    if (!st->minimizable) keep_unshaded(GTK_WINDOW(widget));
  }

  // Openbox does not focus a toolbar that is clicked, so the window asks for
  // the focus itself, with the click's time. The click still reaches the page.
  static void focus_on_click(GtkWindow* window) {
    constexpr const char* key = "dovra-focus-on-click";
    if (g_object_get_data(G_OBJECT(window), key)) return;
    GtkGesture* press = gtk_gesture_multi_press_new(GTK_WIDGET(window));
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(press), 0);
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(press), GTK_PHASE_CAPTURE);
    g_signal_connect(press, "pressed", G_CALLBACK(+[](GtkGestureMultiPress*, gint, gdouble, gdouble, gpointer data) {
                       auto* win = GTK_WINDOW(data);
                       if (!gtk_window_is_active(win)) gtk_window_present_with_time(win, gtk_get_current_event_time());
                     }),
                     window);
    g_object_set_data_full(G_OBJECT(window), key, press, g_object_unref);  // the window does not keep it
  }

  static void emit(WindowState* st, WindowEvent& event) {
    auto& hooks = st->backend->hooks_;
    if (!hooks.on_window_event) return;
    try {
      hooks.on_window_event(st->label, event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "dovra: a window event listener failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "dovra: a window event listener failed\n");
    }
  }
  static void emit(WindowState* st, WindowEventKind kind) {
    WindowEvent event(kind);
    emit(st, event);
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    WindowEvent event(WindowEventKind::close_requested);
    emit(st, event);
    return event.close_prevented() ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    GtkBackend* self = st->backend;
    g_signal_handlers_disconnect_by_data(st->content, st);
    g_signal_handlers_disconnect_by_data(st->view, st);
    g_signal_handlers_disconnect_by_data(st->window, st);
    st->waiters.clear();
    emit(st, WindowEventKind::destroyed);
    std::erase_if(self->windows_, [st](const std::unique_ptr<WindowState>& w) { return w.get() == st; });
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    emit(static_cast<WindowState*>(data), WindowEventKind::focused);
    return FALSE;
  }
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    emit(static_cast<WindowState*>(data), WindowEventKind::unfocused);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    bool first = !st->have_geometry;
    bool moved = first || e->x != st->x || e->y != st->y;
    bool resized = first || e->width != st->width || e->height != st->height;
    st->have_geometry = true;
    st->x = e->x;
    st->y = e->y;
    st->width = e->width;
    st->height = e->height;
    if (moved) emit(st, WindowEventKind::moved);
    if (resized) emit(st, WindowEventKind::resized);
    return FALSE;
  }

  static void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
    emit(static_cast<WindowState*>(data), WindowEventKind::scale_factor_changed);
  }

  BackendHooks hooks_;
  Assets assets_;
  std::string identifier_;
  std::string product_name_;
  std::optional<Image> window_icon_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::future<std::string> sandbox_check_;
  std::vector<std::unique_ptr<WindowState>> windows_;
  bool quitting_ = false;
  guint deferred_timer_ = 0;
  bool first_window_remote_ = false;
};

}  // namespace

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread_id.load(); }

void post_to_ui(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

}  // namespace shell::gtk

namespace shell {

std::unique_ptr<Backend> create_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace shell
