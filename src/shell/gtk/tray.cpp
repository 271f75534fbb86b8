// The tray icon as a StatusNotifierItem on the session bus, with its menu
// exported by libdbusmenu-glib. The desktop's tray host draws both; a left
// click arrives as Activate, the host opens the exported menu on a right click.
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "shell/gtk/backend_gtk.h"
#include "shell/gtk/sni_codec.h"

namespace shell::gtk {
namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
// Given as the Menu property when the description has no menu.
constexpr const char* kNoMenuPath = "/NO_DBUSMENU";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Key under which each exported menu item carries its id; on_menu_item_activated reads it back.
constexpr const char* kItemIdKey = "dovra-item-id";

// The interface on_method_call and on_get_property serve. Scroll is accepted and answered like any
// method but produces no event.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// The one tray icon of the process, owned by the_item(). Its address is the user data for the
// exported object, the watcher watch, the host signal and the retry timer, and posted work and
// replies compare it with the_item() so nothing touches it after facilities_cleanup.
struct TrayItem {
  explicit TrayItem(App a) : app(std::move(a)) {}
  App app;
  TrayIconDescription description;
  std::string title;
  std::vector<uint8_t> pixmap;  // ARGB32, network order; empty: no image
  GDBusConnection* bus = nullptr;
  // The well-known name this process owns and hands to the watcher.
  std::string bus_name;
  // The registration, watch and subscription ids are all given back in facilities_cleanup.
  guint registration = 0;
  guint watch = 0;
  guint host_signal = 0;
  std::string watcher;  // the watcher's unique name while one runs
  bool registered = false;  // the current watcher took the item
  bool in_flight = false;   // a registration call is out
  bool ask_again = false;   // ... and another is wanted once it is answered
  guint retry = 0;          // a registration waiting for another try
  // The delay of the next retry, reset by start_over and doubled by schedule_retry.
  guint retry_delay_ms = 0;
  DbusmenuServer* menu_server = nullptr;
};

std::unique_ptr<TrayItem>& the_item() {
  static std::unique_ptr<TrayItem> item;
  return item;
}

// Takes ownership of the error and frees it.
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// Handlers run later from the main loop, outside the D-Bus dispatch, so one
// that ends the process ("quit") does not tear the bus objects down under itself.
void deliver_click(TrayItem* item, MouseButton button, gint32 x, gint32 y) {
  // Every host method is reported as a released button at the position the host passed.
  TrayIconEvent event;
  event.kind = TrayIconEvent::Kind::click;
  event.button = button;
  event.state = MouseButtonState::up;
  event.id = item->description.id;
  event.position = PhysicalPosition{x, y};
  // Runs on the UI thread; a click that arrives after the item was torn down or replaced is
  // dropped.
  post_to_ui([item, event] {
    if (the_item().get() == item && item->description.on_icon_event) item->description.on_icon_event(item->app, event);
  });
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* item = static_cast<TrayItem*>(data);
  std::string name = method;
  gint32 x = 0, y = 0;
  // Only these three methods carry (ii); Scroll's arguments are never read.
  if (name == "Activate" || name == "SecondaryActivate" || name == "ContextMenu") {
    g_variant_get(parameters, "(ii)", &x, &y);
  }
  // The host gets its empty reply before any handler runs, whatever the method.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // Activate is a primary click that was released; the host opens the
  // exported menu by itself, so ContextMenu only reports the right click.
  if (name == "Activate") deliver_click(item, MouseButton::left, x, y);
  // SecondaryActivate is reported as a middle click.
  if (name == "SecondaryActivate") deliver_click(item, MouseButton::middle, x, y);
  if (name == "ContextMenu") deliver_click(item, MouseButton::right, x, y);
}

// Zero entries or one: pixmap is only filled from a present icon, so description.icon exists
// whenever the entry is added, and its width and height go with the bytes.
GVariant* pixmap_list(const TrayItem& item) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
  if (!item.pixmap.empty()) {
    const auto& icon = *item.description.icon;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, item.pixmap.data(), item.pixmap.size(), 1);
    g_variant_builder_add(&list, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height), bytes);
  }
  return g_variant_builder_end(&list);
}

// An empty a(iiay) for the pixmaps this item never shows.
GVariant* empty_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// Answers each property read from the item's current fields; every name not matched above reads as
// an empty string.
GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                          gpointer data) {
  const auto& item = *static_cast<TrayItem*>(data);
  std::string name = property;
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(item.description.id.c_str());
  if (name == "Title") return g_variant_new_string(item.title.c_str());
  if (name == "Status") return g_variant_new_string("Active");
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "IconPixmap") return pixmap_list(item);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return empty_pixmaps();
  if (name == "ToolTip") {
    return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), item.description.tooltip.c_str(), "");
  }
  // True only when there is a menu and the description asks for it on a left click.
  if (name == "ItemIsMenu") return g_variant_new_boolean(item.description.menu && item.description.menu_on_left_click);
  if (name == "Menu") return g_variant_new_object_path(item.description.menu ? kMenuPath : kNoMenuPath);
  // IconName, OverlayIconName, AttentionIconName, AttentionMovieName, IconThemePath.
  return g_variant_new_string("");
}

// The id string is owned by the menu item object, so it is copied into the posted closure rather
// than kept as a pointer.
void on_menu_item_activated(DbusmenuMenuitem* menu_item, guint, gpointer data) {
  auto* item = static_cast<TrayItem*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(menu_item), kItemIdKey));
  if (!id) return;
  post_to_ui([item, id = std::string(id)] {
    if (the_item().get() == item && item->description.on_menu_event) item->description.on_menu_event(item->app, id);
  });
}

// The root only groups the entries; each MenuItem gets its escaped label, a disabled flag, a
// shortcut and its id, and any other entry becomes a separator.
DbusmenuMenuitem* build_menu(TrayItem* item) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY, DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const auto& entry : item->description.menu->entries) {
    DbusmenuMenuitem* child = dbusmenu_menuitem_new();
    if (const auto* menu_item = std::get_if<MenuItem>(&entry.item)) {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, dbusmenu_label(menu_item->text).c_str());
      if (!menu_item->enabled) dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
      if (menu_item->accelerator) {
        auto shortcut = dbusmenu_shortcut(*menu_item->accelerator);
        if (!shortcut.empty()) {
          GVariantBuilder outer;
          g_variant_builder_init(&outer, G_VARIANT_TYPE("aas"));
          for (const auto& combination : shortcut) {
            GVariantBuilder keys;
            g_variant_builder_init(&keys, G_VARIANT_TYPE("as"));
            for (const auto& key : combination) g_variant_builder_add(&keys, "s", key.c_str());
            // Each combination becomes one inner array of key names, giving the aas the shortcut
            // property is typed as.
            g_variant_builder_add_value(&outer, g_variant_builder_end(&keys));
          }
          dbusmenu_menuitem_property_set_variant(child, DBUSMENU_MENUITEM_PROP_SHORTCUT, g_variant_builder_end(&outer));
        }
      }
      // The id is duplicated onto the child and freed with it.
      g_object_set_data_full(G_OBJECT(child), kItemIdKey, g_strdup(menu_item->id.c_str()), g_free);
      g_signal_connect(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_menu_item_activated), item);
    } else {
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    }
    dbusmenu_menuitem_child_append(root, child);
    g_object_unref(child);
  }
  return root;
}

// A watcher may own its name long before it takes items: a panel still
// starting at login, or restarting. Its refusals are retried for as long as it
// owns the name, ever more slowly; the host's announcement or a new owner of
// the name asks again at once.
constexpr guint kFirstRetryMs = 300;
// Delays go 300, 600, 1200 and so on up to 19200, then stay at 30000 ms.
constexpr guint kLongestRetryMs = 30000;

void register_with_watcher(TrayItem* item);

// False once facilities_cleanup has emptied the slot or another item holds it.
bool alive(const TrayItem* item) { return the_item().get() == item; }

// Removes a pending retry so at most one timer is ever outstanding.
void cancel_retry(TrayItem* item) {
  if (item->retry) g_source_remove(item->retry);
  item->retry = 0;
}

// Waits the current delay and stores the doubled one for the next refusal: from 300 ms, this try
// waits 300 and the next would wait 600.
void schedule_retry(TrayItem* item) {
  const guint delay = item->retry_delay_ms;
  item->retry_delay_ms = std::min(delay * 2, kLongestRetryMs);
  // retry is cleared before the call, since register_with_watcher's cancel_retry would otherwise
  // remove the source that is running.
  item->retry = g_timeout_add(delay, [](gpointer p) -> gboolean {
    auto* pending = static_cast<TrayItem*>(p);
    pending->retry = 0;
    register_with_watcher(pending);
    return G_SOURCE_REMOVE;
  }, item);
}

// Freed by on_registered. The watcher's unique name at call time tells a reply from an owner that
// has since gone.
struct Registration {
  TrayItem* item;
  std::string watcher;  // the unique name of the owner being registered with
};

// The reply is released before the liveness check, so nothing leaks when the item is gone; only
// its presence counts, not the error.
void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Registration> r(static_cast<Registration*>(data));
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (reply) g_variant_unref(reply);
  if (!alive(r->item)) return;
  TrayItem* item = r->item;
  item->in_flight = false;
  // The watcher vanished meanwhile; its next owner starts over through on_watcher_appeared.
  if (item->watcher.empty()) return;
  // A success from an earlier owner does not count for the current one.
  const bool current = r->watcher == item->watcher;
  if (reply && current) {
    item->registered = true;
    item->ask_again = false;
    return;
  }
  // The name changed hands while this call was out, or the host announced itself.
  if (!current || item->ask_again) {
    register_with_watcher(item);
    return;
  }
  // The current owner refused and nothing new happened: try again later, more slowly.
  schedule_retry(item);
}

// One call at a time; a reason to ask again while one is out is kept for its reply.
void register_with_watcher(TrayItem* item) {
  // Any path that calls here replaces a waiting retry.
  cancel_retry(item);
  // No watcher: nothing to ask until on_watcher_appeared sets one.
  if (item->watcher.empty()) return;
  if (item->in_flight) {
    item->ask_again = true;
    return;
  }
  item->in_flight = true;
  item->ask_again = false;
  // Stays false until a reply from this same owner succeeds, which lets on_host_registered ask
  // again meanwhile.
  item->registered = false;
  // No timeout of its own and no cancellable, so on_registered always runs and frees the
  // Registration.
  g_dbus_connection_call(item->bus, item->watcher.c_str(), "/StatusNotifierWatcher", kWatcherName,
                         "RegisterStatusNotifierItem", g_variant_new("(s)", item->bus_name.c_str()), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_registered, new Registration{item, item->watcher});
}

// A fresh reason to ask also resets the back-off to its first delay.
void start_over(TrayItem* item) {
  item->retry_delay_ms = kFirstRetryMs;
  register_with_watcher(item);
}

// Every new owner of the watcher's name (a panel or shell that restarted)
// gets the item registered again.
void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
  // owner is the unique name of the new owner, which on_registered compares replies against.
  auto* item = static_cast<TrayItem*>(data);
  item->watcher = owner;
  item->registered = false;
  start_over(item);
}

// A call still out keeps in_flight; its reply sees the empty watcher and stops there.
void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* item = static_cast<TrayItem*>(data);
  cancel_retry(item);
  item->watcher.clear();
  item->registered = false;
}

// A host that comes up reads the watcher's items; one that refused the item
// until now takes it at once.
void on_host_registered(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant*,
                        gpointer data) {
  // Only an announcement from the current watcher matters, and only while the item is not yet
  // taken.
  auto* item = static_cast<TrayItem*>(data);
  if (item->registered || item->watcher.empty() || g_strcmp0(sender, item->watcher.c_str()) != 0) return;
  start_over(item);
}

// Blocks until the bus answers; any result other than 1 is reported as the name being taken.
Status request_name(GDBusConnection* bus, const std::string& name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", name.c_str(), 4u /* do not queue */),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!reply) return fail(take_error(error));
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1) return fail("the tray item's bus name " + name + " is taken");
  return {};
}

// Waits at most two seconds and ignores any error, since it runs at exit.
void release_name(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name.c_str()),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
}

}  // namespace

// Sets up in order: bus, exported object, bus name, menu, then the watcher subscriptions; a
// failure undoes the steps before it, and the slot is filled only at the end.
Status create_tray_icon(const TrayIconDescription& description, App app) {
  auto& slot = the_item();
  if (slot) return fail("only one tray icon is supported");

  auto item = std::make_unique<TrayItem>(app);
  item->description = description;
  item->title = app.config().product_name;
  // An icon whose size and data disagree leaves pixmap empty, and the item shows no image.
  if (description.icon) item->pixmap = argb32_network_order(*description.icon);

  GError* error = nullptr;
  item->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!item->bus) return fail("no session bus for the tray icon: " + take_error(error));

  // Parsed once and kept static, since the registration points into it for as long as the object
  // is exported.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {on_method_call, on_get_property, nullptr, {}};
  item->registration = g_dbus_connection_register_object(item->bus, kItemPath, node->interfaces[0], &vtable,
                                                         item.get(), nullptr, &error);
  if (!item->registration) {
    g_object_unref(item->bus);
    return fail(take_error(error));
  }

  // For process 4242 this is "org.kde.StatusNotifierItem-4242-1".
  item->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  if (auto named = request_name(item->bus, item->bus_name); !named) {
    g_dbus_connection_unregister_object(item->bus, item->registration);
    g_object_unref(item->bus);
    return named;
  }

  if (item->description.menu) {
    item->menu_server = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = build_menu(item.get());
    dbusmenu_server_set_root(item->menu_server, root);
    g_object_unref(root);
  }

  // Registers now when a host is there, and again whenever one (re)appears.
  item->host_signal = g_dbus_connection_signal_subscribe(item->bus, nullptr, kWatcherName, "StatusNotifierHostRegistered",
                                                         "/StatusNotifierWatcher", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                         on_host_registered, item.get(), nullptr);
  // The appeared handler also runs when the watcher already owns its name, which makes the first
  // registration.
  item->watch = g_bus_watch_name_on_connection(item->bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, item.get(), nullptr);
  // Moving the unique_ptr keeps the TrayItem's address, so the pointers handed to the callbacks
  // above stay valid.
  slot = std::move(item);
  return {};
}

// The exit clean-up: the item and its menu leave the bus.
void facilities_cleanup() {
  // Emptying the slot first makes alive() and the posted closures' checks fail from here on.
  auto item = std::move(the_item());
  if (!item) return;
  // Watch, signal and timer go first so no callback reaches the item while it is taken down.
  g_bus_unwatch_name(item->watch);
  g_dbus_connection_signal_unsubscribe(item->bus, item->host_signal);
  cancel_retry(item.get());
  if (item->menu_server) g_object_unref(item->menu_server);
  g_dbus_connection_unregister_object(item->bus, item->registration);
  release_name(item->bus, item->bus_name);
  // Sends the release before the connection is dropped at exit.
  g_dbus_connection_flush_sync(item->bus, nullptr, nullptr);
  g_object_unref(item->bus);
}

}  // namespace shell::gtk
