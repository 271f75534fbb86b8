// The GTK 3 + WebKitGTK 4.1 backend: windows, web views and their loads,
// window events and monitors. Its parts have files of their own: the bridge's
// transport, the local scheme, page recovery, deferred loads, window chrome.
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
#include <memory>
#include <thread>

#include "shell/core/backend.h"
#include "shell/gtk/backend_gtk.h"
#include "shell/gtk/bridge_transport.h"
#include "shell/gtk/data_folder.h"
#include "shell/gtk/deferred_load.h"
#include "shell/gtk/downloads.h"
#include "shell/gtk/drawn_reveal.h"
#include "shell/gtk/gobject_ptr.h"
#include "shell/gtk/local_scheme.h"
#include "shell/gtk/page_recovery.h"
#include "shell/gtk/permission_dialog.h"
#include "shell/gtk/protocol.h"
#include "shell/gtk/sandbox.h"
#include "shell/gtk/window_chrome.h"
#include "shell/gtk/window_state.h"

namespace shell::gtk {

namespace {

std::atomic<std::thread::id> ui_thread_id{};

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

bool contains(const PhysicalRect& r, PhysicalPosition p) {
  return int64_t(p.x) >= r.x && int64_t(p.x) < int64_t(r.x) + r.width && int64_t(p.y) >= r.y &&
         int64_t(p.y) < int64_t(r.y) + r.height;
}

}  // namespace

class GtkBackend final : public Backend {
 public:
  ~GtkBackend() override = default;

  Status initialize(const Context& context, BackendHooks hooks) override {
    ui_thread_id.store(std::this_thread::get_id());
    shared_.hooks = std::move(hooks);
    assets_ = context.assets;
    identifier_ = shared_.hooks.identifier.empty() ? context.config.identifier : shared_.hooks.identifier;
    // A second start needs the session bus alone: it hands over before any
    // display, toolkit or sandbox work, so it is quick even on a loaded
    // machine and works without a display.
    if (shared_.hooks.on_second_instance) {
      if (auto ok = single_instance_check(identifier_, shared_.hooks.on_second_instance); !ok) return ok;
    }
    g_set_application_name(context.config.product_name.c_str());  // notifications name the product
    shared_.product_name = context.config.product_name;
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
    shared_.quitting = true;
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
    st->shared = &shared_;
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

    auto content = adopt_gobject(webkit_user_content_manager_new());  // the view holds it
    st->content = content.get();
    install_bridge(st, shared_.hooks.page_scripts, d);

    auto settings = make_settings(engine_tuning(d.background_throttling, d.browser_arguments));
    // Later views join the first one's web process (and so its context): one
    // renderer for both windows instead of a second one of ~180 MB. Each keeps
    // its own content manager and settings.
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
    if (related)
      st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                              st->content, "settings", settings.get(), nullptr));
    else
      st->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              st->content, "settings", settings.get(), nullptr));
    g_signal_connect(st->view, "permission-request", G_CALLBACK(on_permission_request), st);
    g_signal_connect(st->view, "load-changed", G_CALLBACK(on_load_changed), st);
    g_signal_connect(st->view, "notify::uri", G_CALLBACK(on_uri_changed), st);
    recover_lost_pages(st);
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

    limit_window_functions(st);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), st);
    g_signal_connect(win, "destroy", G_CALLBACK(on_destroy), st);
    g_signal_connect(win, "focus-in-event", G_CALLBACK(on_focus_in), st);
    g_signal_connect(win, "focus-out-event", G_CALLBACK(on_focus_out), st);
    g_signal_connect(win, "configure-event", G_CALLBACK(on_configure), st);
    g_signal_connect(win, "notify::scale-factor", G_CALLBACK(on_scale_factor), st);

    windows_.push_back(std::move(state));
    if (d.webview_focused) gtk_widget_grab_focus(GTK_WIDGET(st->view));
    st->start_url = resolve_window_url(d.url);
    if (deferred_.defer(st, d)) return {};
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
    DeferredLoads::load_now(st);
    before_map(st);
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
    if (gtk_widget_get_visible(st->window)) {
      int x = 0, y = 0;
      gtk_window_get_position(GTK_WINDOW(st->window), &x, &y);
      st->hidden_at = std::pair{x, y};
    }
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
    before_map(st);
    gtk_widget_realize(st->window);
    guint32 time = GDK_CURRENT_TIME;
    GdkWindow* gdk_window = gtk_widget_get_window(st->window);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
      // Window managers refuse activation without a real timestamp, and
      // leave a window on another workspace there, merely asking for
      // attention: the agent would see nothing.
      time = gdk_x11_get_server_time(gdk_window);
      if (!st->on_all_workspaces && gtk_widget_get_mapped(st->window))
        gdk_x11_window_move_to_current_desktop(gdk_window);
    }
    gtk_window_present_with_time(GTK_WINDOW(st->window), time);
    return {};
  }

  // What showing a hidden window must restore that GTK and the window
  // manager do not.
  static void before_map(WindowState* st) {
    if (gtk_widget_get_visible(st->window)) return;
    // GTK keeps the sticky state the window had when it was hidden, and the
    // window manager drops it when the window is withdrawn.
    if (st->on_all_workspaces) gtk_window_stick(GTK_WINDOW(st->window));
    if (st->hidden_at) move(st, st->hidden_at->first, st->hidden_at->second);
  }

  static void move(WindowState* st, int x, int y) {
    gtk_window_move(GTK_WINDOW(st->window), x, y);
    // A window shown again would map where it was last shown (the pop-up on
    // the previous call's monitor): the hidden X window moves there as well.
    GdkWindow* gdk_window = gtk_widget_get_window(st->window);
    if (gdk_window && !gtk_widget_get_visible(st->window)) gdk_window_move(gdk_window, x, y);
  }

  Status window_set_position(const std::string& label, PhysicalPosition p) override {
    auto* st = find(label);
    if (!st) return missing(label);
    st->hidden_at.reset();
    int scale = std::max(1, gtk_widget_get_scale_factor(st->window));
    move(st, int(std::floor(double(p.x) / scale)), int(std::floor(double(p.y) / scale)));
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
    deliver_event(st, event, payload, listener_ids);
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
  static std::unexpected<std::string> missing(const std::string& label) { return fail("window not found: " + label); }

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
    serve_local_scheme(context_, &assets_);
  }

  std::optional<DownloadSource> download_source(WebKitWebView* view) const {
    for (const auto& w : windows_)
      if (w->view == view) return DownloadSource{w->label, w->download_origin, w->document_url};
    return std::nullopt;
  }

  static GObjectPtr<WebKitSettings> make_settings(const EngineTuning& tuning) {
    auto settings = adopt_gobject(webkit_settings_new());
    // Composited, the view paints nothing where another window uncovered it
    // until its page draws again: on a desktop without a compositor the spot a
    // pop-up or notification had covered stayed blank. Without compositing it
    // repaints from the last picture.
    webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_media_stream(settings.get(), tuning.media_stream);
    webkit_settings_set_enable_webrtc(settings.get(), tuning.webrtc);
    webkit_settings_set_media_playback_requires_user_gesture(settings.get(), !tuning.autoplay_without_gesture);
    if (tuning.keep_timers_when_hidden) {
      WebKitFeatureList* features = webkit_settings_get_all_features();
      for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        // By default a hidden page's timers drop to one tick per second.
        if (g_strcmp0(webkit_feature_get_identifier(feature), "HiddenPageDOMTimerThrottling") == 0)
          webkit_settings_set_feature_enabled(settings.get(), feature, FALSE);
      }
      webkit_feature_list_unref(features);
    }
    return settings;
  }

  // ------------------------------------------------------------ signal handlers
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    switch (event) {
      case WEBKIT_LOAD_STARTED:
        st->provisional = true;
        st->loads.started();
        break;
      case WEBKIT_LOAD_REDIRECTED:
        break;
      case WEBKIT_LOAD_COMMITTED: {
        // Same-document navigations commit nothing: this is a new document.
        st->provisional = false;
        st->loads.ended();
        const char* uri = webkit_web_view_get_uri(view);
        st->document_url = uri ? uri : "";
        // The old document's frames are gone, and with them whatever waited for events.
        st->waiters.clear();
        document_replaced(st);
        page_committed(st);
        break;
      }
      case WEBKIT_LOAD_FINISHED:
        // Also the end of a load that failed before committing: the old document stays.
        st->provisional = false;
        st->loads.ended();
        break;
    }
    st->backend->deferred_.page_load(st, event);
  }

  // A load that a newer one replaced, or that became a download, failed nothing.
  static bool replaced_load(const GError* error) {
    return g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
           error->domain == WEBKIT_POLICY_ERROR;
  }

  // A remote page's own navigation that fails before it commits leaves that
  // page running as it was: neither an error page nor the window's own page
  // may take the place of a working application (its calls, its state). For
  // the shell's own loads the window may have a page of its own, in place of
  // the engine's bare error text.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data) {
    auto* st = static_cast<WindowState*>(data);
    if (!uri || !error || replaced_load(error)) return FALSE;
    if (event != WEBKIT_LOAD_COMMITTED && !st->loads.shells(st->document_url)) {
      std::fprintf(stderr, "dovra: window \"%s\" keeps its page: its navigation to %s failed: %s\n", st->label.c_str(),
                   url_for_log(uri).c_str(), error->message);
      return TRUE;
    }
    if (!st->load_failed_handler) return FALSE;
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
    auto& hooks = st->shared->hooks;
    if (!st->permission_handler || !hooks.webview_handle) return FALSE;
    return handle_permission_request(GTK_WINDOW(st->window), view, request, st->permission_handler,
                                     hooks.webview_handle(st->label), st->document_url);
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

  BackendShared shared_;
  Assets assets_;
  std::string identifier_;
  std::optional<Image> window_icon_;
  WebKitWebsiteDataManager* data_manager_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  std::future<std::string> sandbox_check_;
  std::vector<std::unique_ptr<WindowState>> windows_;
  DeferredLoads deferred_{windows_};
};

void load(WindowState* st, const std::string& url) {
  st->provisional = true;
  st->loads.shell_asked();
  webkit_web_view_load_uri(st->view, url.c_str());
}

void emit(WindowState* st, WindowEvent& event) {
  auto& hooks = st->shared->hooks;
  if (!hooks.on_window_event) return;
  try {
    hooks.on_window_event(st->label, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovra: a window event listener failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dovra: a window event listener failed\n");
  }
}

void emit(WindowState* st, WindowEventKind kind) {
  WindowEvent event(kind);
  emit(st, event);
}

void document_replaced(WindowState* st) {
  auto& hooks = st->shared->hooks;
  if (!hooks.on_document_replaced) return;
  try {
    hooks.on_document_replaced(st->label);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dovra: dropping a replaced document's listeners failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "dovra: dropping a replaced document's listeners failed\n");
  }
}

bool on_ui_thread() { return std::this_thread::get_id() == ui_thread_id.load(); }

void post_to_ui(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), delete_posted);
}

}  // namespace shell::gtk

namespace shell {

std::unique_ptr<Backend> create_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace shell
