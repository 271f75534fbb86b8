#pragma once
// The application shell the system's modules are written against: windows by
// label, events, managed state, capabilities, facilities, tray and exit.
// No toolkit type appears here; the backend (GTK, or the recording test shell)
// sits behind shell/core/backend.h.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/context.h"
#include "shell/platform/image.h"
#include "shell/base/result.h"

namespace shell {

// Insertion-ordered, so records keep their fixed key order on the wire.
using Json = nlohmann::ordered_json;

class App;
struct AppInner;

// The scheme and origin of the shell's own embedded pages.
inline constexpr std::string_view local_scheme = "dovra";
inline constexpr std::string_view local_origin = "dovra://localhost";

// ---------------------------------------------------------------- geometry
struct LogicalSize {
  double width = 0;
  double height = 0;
};
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};
struct PhysicalRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const PhysicalRect&) const = default;
};
struct Monitor {
  std::string name;
  PhysicalRect area;
  PhysicalRect work_area;  // without panels/taskbar
  double scale_factor = 1.0;
};

// A pixel value from wider arithmetic (logical x scale, sums of extremes):
// truncated toward zero and clamped to 32 bits, so it never wraps; NaN is 0.
inline int32_t saturate(double value) {
  if (std::isnan(value)) return 0;
  if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  return int32_t(value);
}
inline int32_t saturate(int64_t value) {
  return int32_t(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// ---------------------------------------------------------------- windows
enum class BackgroundThrottling { enabled, disabled };

enum class PermissionKind {
  microphone,
  camera,
  geolocation,
  notifications,
  other_sensors,
  clipboard_read,
  multiple_automatic_downloads,
  file_read_write,
  autoplay,
  local_fonts,
  midi_system_exclusive,
  window_management,
  unknown,
};
// `use_default` leaves the request to the web view's own handling.
enum class PermissionAnswer { allow, deny, use_default };

class Webview;
using PermissionHandler = std::function<PermissionAnswer(const Webview&, PermissionKind)>;
// Given the address whose main-frame load failed (a load that a newer one
// replaced is no failure; a remote page's own navigation that fails before it
// commits leaves that page and asks nothing): the page to show instead of the
// engine's error text, as a window's url is written, or nothing for the
// engine's own.
using LoadFailedHandler = std::function<std::optional<std::string>(const std::string& failed_url)>;

struct InitializationScript {
  std::string source;
  bool main_frame_only = true;
};

struct WindowDescription {
  std::string label;
  // An embedded page by relative path ("desktop-launcher.html"), resolved
  // against the local origin, or an absolute URL.
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  bool visible = true;
  bool focused = true;          // window focused at creation
  bool webview_focused = true;  // web view focused at creation
  bool resizable = true;
  bool minimizable = true;
  bool maximizable = true;
  bool closable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool visible_on_all_workspaces = false;
  bool accept_first_mouse = false;
  BackgroundThrottling background_throttling = BackgroundThrottling::enabled;
  // A hidden window whose page waits until the first window has loaded a
  // remote page (or until it is shown, or a few seconds have passed), so that
  // it does not compete with that page's start.
  bool load_after_first_window = false;
  // Mapped only once its page has drawn what it should show: a hidden web view
  // draws nothing, and shown again it first shows its last frame.
  bool reveal_when_drawn = false;
  // 0xRRGGBB, what shows where the page has not drawn (also while a window
  // waits for its page); the engine's default when not set.
  std::optional<uint32_t> background_colour;
  std::vector<InitializationScript> initialization_scripts;
  std::string browser_arguments;  // the Windows runtime's switches; mapped to engine settings here
  PermissionHandler permission_handler;
  // Documents of this origin (an address; its origin counts) may save what
  // they download from it into the user's download folder. Empty: the
  // window's downloads are all refused.
  std::string download_origin;
  LoadFailedHandler load_failed_handler;
};

// Window operations may be called from any thread; they run on the UI thread
// (directly when already there, else posted and waited for).
class Window {
 public:
  Window(std::shared_ptr<AppInner> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  App app() const;

  Status show() const;  // shows without activating when the window was created unfocused
  Status hide() const;
  Status unminimize() const;
  Status set_focus() const;
  Status set_position(PhysicalPosition outer_top_left) const;
  Status request_user_attention() const;
  Result<bool> is_visible() const;
  Result<PhysicalPosition> outer_position() const;
  Status navigate(const std::string& url) const;
  Result<std::string> url() const;  // the address of the page its web view shows
  // The page's own address: the committed main document, which stays the old
  // one while a navigation has not committed. Permission requests come from it.
  Result<std::string> document_url() const;

 private:
  std::shared_ptr<AppInner> app_;
  std::string label_;
};

// One web view per window here; its label is the window's.
class Webview {
 public:
  Webview(std::shared_ptr<AppInner> app, std::string label) : app_(std::move(app)), label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  const std::string& window_label() const { return label_; }
  App app() const;
  Window window() const { return Window(app_, label_); }
  Result<std::string> url() const;
  Result<std::string> document_url() const;

 private:
  std::shared_ptr<AppInner> app_;
  std::string label_;
};

enum class WindowEventKind {
  close_requested,
  destroyed,
  focused,
  unfocused,
  moved,
  resized,
  scale_factor_changed,
  // The window's web process kept dying and it shows the shell's stopped page
  // instead of its own; restored: its own page is back.
  page_stopped,
  page_restored,
  other
};

class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}
  WindowEventKind kind() const { return kind_; }
  // Only meaningful for a close request: the window stays open.
  void prevent_close() { close_prevented_ = true; }
  bool close_prevented() const { return close_prevented_; }

 private:
  WindowEventKind kind_;
  bool close_prevented_ = false;
};
using WindowEventListener = std::function<void(const Window&, WindowEvent&)>;

// ---------------------------------------------------------------- commands
struct Reply {
  bool ok = true;
  Json value;  // the result, or a JSON string holding the error text
  static Reply success(Json v) { return Reply{true, std::move(v)}; }
  static Reply rejection(std::string text) { return Reply{false, Json(std::move(text))}; }
};

// Delivers exactly one reply to the waiting page call; later replies are
// dropped. Safe to call from any thread.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(Reply)> deliver);
  void operator()(Reply reply) const;
  bool replied() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct RawBytes {
  std::vector<uint8_t> bytes;
};

struct CommandCall {
  std::string name;
  std::variant<Json, RawBytes> payload = Json::object();
  Webview webview;
  Responder responder;
};

// Returns true when it took the call (and it, or its task, will reply);
// false leaves the call to the shell, which answers "Command X not found".
using CommandDispatcher = std::function<bool(CommandCall&)>;

// ---------------------------------------------------------------- facilities
// A facility of the shell (single instance, deep links, opener, updater,
// notifications). Its commands are reached as "plugin:<name>|<command>" and
// judged by access control like any other.
struct Plugin {
  std::string name;
  std::function<Status(App&)> initialize;  // while the application is built
  std::vector<std::string> page_scripts;   // every frame of every web view, at document start
  std::map<std::string, std::function<void(CommandCall&)>> commands;
  // The single-instance facility: called on the UI thread with a second
  // start's arguments and working folder.
  std::function<void(App&, std::vector<std::string> args, std::string cwd)> on_second_instance;
};

// ---------------------------------------------------------------- tray
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::optional<std::string> accelerator;  // "CmdOrCtrl+Q" notation
};
// "CmdOrCtrl+Q" notation: modifiers joined by "+", then one key, all in any
// case. Modifiers: CmdOrCtrl, CommandOrControl, Ctrl, Control; Shift; Alt,
// Option; Super, Cmd, Command, Meta. A key: one printable ASCII character
// ("Ctrl++" is Control and the plus key), F1 to F24, or a named key below.
// Every key the notation has is one a tray host can show.
inline constexpr std::string_view accelerator_key_names[] = {
    "Plus", "Space", "Tab",    "Enter",  "Escape", "Backspace", "Delete", "Insert",
    "Home", "End",   "PageUp", "PageDown", "Up",   "Down",      "Left",   "Right"};
struct Accelerator {
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  // As spelled above; a letter in upper case, the plus key as "Plus".
  std::string key;
};
Result<Accelerator> parse_accelerator(std::string_view text);

struct MenuEntry {
  std::variant<MenuItem, std::monostate> item;  // monostate = separator
  static MenuEntry separator() { return MenuEntry{std::monostate{}}; }
};
struct Menu {
  std::vector<MenuEntry> entries;
};

enum class MouseButton { left, right, middle };
enum class MouseButtonState { up, down };
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave } kind = Kind::click;
  MouseButton button = MouseButton::left;
  MouseButtonState state = MouseButtonState::up;
  std::string id;
  PhysicalPosition position;
};

struct TrayIconDescription {
  std::string id;
  std::string tooltip;
  std::optional<Menu> menu;
  bool menu_on_left_click = true;
  std::optional<Image> icon;
  std::function<void(App&, const TrayIconEvent&)> on_icon_event;
  std::function<void(App&, const std::string& item_id)> on_menu_event;
};

// ---------------------------------------------------------------- notifications
struct Notification {
  std::string title;
  std::string body;
};

// ---------------------------------------------------------------- the application
// Cheap to copy and safe to send to other threads.
class App {
 public:
  explicit App(std::shared_ptr<AppInner> inner) : inner_(std::move(inner)) {}

  const Context& context() const;  // immutable apart from the access-control part
  const Config& config() const { return context().config; }
  const PackageInfo& package_info() const { return context().package; }
  const std::optional<Image>& default_window_icon() const { return context().default_window_icon; }

  // Windows, by label.
  Result<Window> create_window(WindowDescription description) const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<std::string> window_labels() const;

  // Events: to the listeners of one window label, or to every window.
  Status emit_to(std::string_view label, std::string_view event, const Json& payload) const;
  Status emit(std::string_view event, const Json& payload) const;
  // Listeners inside the process (not pages). emit() reaches them too;
  // emit_internal() reaches only them, so no page can hear or fake it.
  uint64_t listen(std::string event, std::function<void(const Json&)> handler) const;
  void unlisten(uint64_t id) const;
  void emit_internal(std::string_view event, const Json& payload) const;

  // Monitors and pointer, in physical pixels.
  Result<PhysicalPosition> cursor_position() const;
  Result<std::optional<Monitor>> monitor_from_point(PhysicalPosition point) const;
  Result<std::optional<Monitor>> primary_monitor() const;

  // Access control: grants the capability at once.
  Status add_capability(const acl::Capability& capability) const;

  // Managed state, by type.
  template <class T>
  std::shared_ptr<T> state() const {
    return std::static_pointer_cast<T>(find_state(typeid(T)));
  }

  // Tray and menu.
  Result<MenuItem> create_menu_item(MenuItem item) const;  // validates the accelerator
  Result<Menu> create_menu(std::vector<MenuEntry> entries) const;
  Status create_tray_icon(TrayIconDescription description) const;

  // Facilities.
  Status open_url(const std::string& url) const;                  // the system's default handler
  Status show_notification(const Notification& notification) const;  // does not wait for the server
  bool is_notification_permission_granted() const;

  // Runs on the UI thread: directly when already there, else posted and waited for.
  void run_on_ui(std::function<void()> fn) const;
  void post_to_ui(std::function<void()> fn) const;
  bool on_ui_thread() const;

  // Ends the event loop, runs the shell's clean-up (the tray icon leaves) and
  // ends the process with the code.
  [[noreturn]] void exit(int code) const;

  const std::shared_ptr<AppInner>& inner() const { return inner_; }

 private:
  std::shared_ptr<void> find_state(std::type_index type) const;
  std::shared_ptr<AppInner> inner_;
};

// A handle that does not keep the application alive. What the application
// itself holds (its listeners, callbacks) takes this, not an App: an App there
// would be a reference cycle that never lets it go.
class WeakApp {
 public:
  WeakApp() = default;
  explicit WeakApp(const App& app) : inner_(app.inner()) {}
  // The application, or nothing once it is gone.
  std::optional<App> lock() const {
    if (auto inner = inner_.lock()) return App(std::move(inner));
    return std::nullopt;
  }

 private:
  std::weak_ptr<AppInner> inner_;
};

// The application description, filled in before anything runs.
class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  // A facility of the same name replaces the earlier one.
  Builder& plugin(Plugin plugin);
  Builder& invoke_handler(CommandDispatcher dispatcher);
  // A second value of the same type is a fatal error.
  template <class T>
  Builder& manage(std::shared_ptr<T> value, std::string type_name) {
    return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)), std::move(type_name));
  }
  Builder& setup(std::function<Status(App&)> hook);
  Builder& on_window_event(WindowEventListener listener);

  // Creates the event loop and initialises the facilities in order.
  Result<App> build(Context context);

 private:
  Builder& manage_erased(std::type_index type, std::shared_ptr<void> value, std::string type_name);
  std::shared_ptr<AppInner> inner_;
};

// Runs the event loop; the setup hook runs once when it is ready. Never returns.
[[noreturn]] void run(App app);

// The process's own arguments (program path first).
std::vector<std::string> process_arguments();

// Event names: non-empty, ASCII letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace shell
