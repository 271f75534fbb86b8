/*
 * Keeps one pending incoming call and the pop-up window that shows it, behind three in-place page
 * commands that share the app's CurrentCall state. incoming_call_window stores or clears the call,
 * emits it to the pop-up page, then hides, shows or restarts that window; incoming_call_action
 * takes the held call out, hides the pop-up and sends the chosen action to the main window;
 * current_incoming_call returns a copy of the held call. A call arrives as a JSON object or a
 * five-element array and is read into an IncomingCall. on_window_event hides the pop-up while its
 * page is stopped and shows it again once the page is back and a call is still held.
 */
#include "incoming_call.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "web_app.h"

namespace dovra_derez::incoming_call {
namespace {

using shell::Json;

// The names pages call these commands by; the access-control tables list the same three names as
// application commands.
constexpr std::string_view window_command = "incoming_call_window";
constexpr std::string_view action_command = "incoming_call_action";
constexpr std::string_view current_call_command = "current_incoming_call";

constexpr std::string_view popup_page = "incoming-call.html";
constexpr double popup_width = 360;
constexpr double popup_height = 440;
constexpr double popup_top_gap = 48;
// The page's own background (its "primary" colour, light theme).
constexpr uint32_t page_background = 0x18181b;

// A non-string value fails with the type message and leaves field as it was.
shell::Status read_required(const Json& value, std::string& field) {
  if (!value.is_string()) return shell::fail(shell::invalid_type_text(value, "a string"));
  field = value.get<std::string>();
  return {};
}

// Null clears the field. A key that is absent from the object never reaches here, so its field
// keeps its default.
shell::Status read_optional(const Json& value, std::optional<std::string>& field) {
  if (value.is_null()) {
    field.reset();
    return {};
  }
  if (!value.is_string()) return shell::fail(shell::invalid_type_text(value, "a string"));
  field = value.get<std::string>();
  return {};
}

// Keys other than the five known ones are skipped without error. Example: {"number":5,"callId":7}
// is read callId first, so the error names callId's type whatever order the page wrote.
shell::Result<IncomingCall> from_object(const Json& object) {
  // Visit members in ascending byte order of the key, whatever order the
  // page wrote them in, so the first error reported does not depend on it.
  std::vector<std::pair<const std::string*, const Json*>> members;
  // Only pointers into object are stored and sorted, so object must outlive members; nothing is
  // copied before reading.
  for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

  IncomingCall call;
  bool has_id = false, has_number = false;
  for (const auto& [key, value] : members) {
    shell::Status ok;
    if (*key == "callId") {
      ok = read_required(*value, call.callId);
      has_id = true;
    } else if (*key == "number") {
      ok = read_required(*value, call.number);
      has_number = true;
    } else if (*key == "name") {
      ok = read_optional(*value, call.name);
    } else if (*key == "avatar") {
      ok = read_optional(*value, call.avatar);
    } else if (*key == "queueName") {
      ok = read_optional(*value, call.queueName);
    }
    if (!ok) return shell::fail(ok.error());
  }
  // Presence is checked only after every member has been read, so a wrongly typed field is
  // reported before a missing one.
  if (!has_id) return shell::fail("missing field `callId`");
  if (!has_number) return shell::fail("missing field `number`");
  return call;
}

// Positional form: callId, number, name, avatar, queueName, and all five must be present, the
// optional ones as null if unset. Example: ["a","b"] fails at index 2 with "invalid length 2,
// expected struct IncomingCall with 5 elements"; a six-element array fails with "expected fewer
// elements in array".
shell::Result<IncomingCall> from_array(const Json& array) {
  constexpr std::string_view too_short = "struct IncomingCall with 5 elements";
  auto length_error = [&](std::string_view expected) {
    return shell::fail("invalid length " + std::to_string(array.size()) + ", expected " + std::string(expected));
  };
  IncomingCall call;
  // Index i - 2 maps positions 2, 3 and 4 to name, avatar and queueName.
  std::optional<std::string>* optional_fields[] = {&call.name, &call.avatar, &call.queueName};
  for (size_t i = 0; i < 5; ++i) {
    if (i >= array.size()) return length_error(too_short);
    shell::Status ok = i == 0   ? read_required(array[i], call.callId)
                       : i == 1 ? read_required(array[i], call.number)
                                : read_optional(array[i], *optional_fields[i - 2]);
    if (!ok) return shell::fail(ok.error());
  }
  // Extra elements are checked only after the first five read cleanly, so a type error among those
  // five is reported first.
  if (array.size() > 5) return length_error("fewer elements in array");
  return call;
}

// Unset optionals become null rather than being left out, so the page always receives all five
// keys.
Json optional_json(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

// Prefers the monitor under the pointer, then the primary one; a failed query and a query that
// finds no monitor both fall through to the next choice.
std::optional<shell::Monitor> pick_monitor(const shell::App& app) {
  if (auto pointer = app.cursor_position()) {
    if (auto at = app.monitor_from_point(*pointer); at && *at) return **at;
  }
  if (auto primary = app.primary_monitor(); primary && *primary) return **primary;
  return std::nullopt;
}

// A visible pop-up stays where it is; a hidden one comes up on the monitor
// under the pointer.
shell::Status show_popup(const shell::App& app, const shell::Window& window) {
  // A failed visibility query counts as not visible, so the window is still positioned and shown.
  if (auto visible = window.is_visible(); visible && *visible) return {};
  // With no monitor found, or a failed move, the window shows wherever it already is.
  if (auto monitor = pick_monitor(app))
    (void)window.set_position(popup_position(monitor->work_area, monitor->scale_factor));
  return window.show();
}

// Reloading the page does not show the window; on_window_event shows it when the page is restored
// and a call is held.
shell::Status restart_page(const shell::Window& window) { return window.navigate(std::string(popup_page)); }

}  // namespace

shell::Result<IncomingCall> incoming_call_from_json(const Json& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  return shell::fail(shell::invalid_type_text(value, "struct IncomingCall"));
}

Json incoming_call_to_json(const IncomingCall& call) {
  Json json = Json::object();
  json["callId"] = call.callId;
  json["number"] = call.number;
  json["name"] = optional_json(call.name);
  json["avatar"] = optional_json(call.avatar);
  json["queueName"] = optional_json(call.queueName);
  return json;
}

Json call_action_to_json(const CallAction& action) {
  Json json = Json::object();
  json["action"] = action.action;
  json["callId"] = action.callId;
  return json;
}

IncomingCall clone_incoming_call(const IncomingCall& call) { return call; }

// Example: 360 logical pixels at scale 1.5 give 540 physical ones.
int32_t scaled_length(double logical, double scale) { return shell::saturate(logical * scale); }

// Centres the pop-up horizontally in the work area and puts it popup_top_gap below its top.
// Example: x 0, width 1920, scale 1 gives w 360 and x (1920 - 360) / 2 = 780; y is work_area.y +
// 48.
shell::PhysicalPosition popup_position(const shell::PhysicalRect& work_area, double scale) {
  int64_t w = scaled_length(popup_width, scale);
  int64_t t = scaled_length(popup_top_gap, scale);
  // 64-bit intermediates: extreme monitors saturate instead of wrapping.
  return {shell::saturate(work_area.x + (int64_t(work_area.width) - w) / 2), shell::saturate(work_area.y + t)};
}

// The window is created hidden; it is first shown through show_popup once a call comes in.
shell::WindowDescription incoming_call_window_description() {
  shell::WindowDescription d;
  d.label = std::string(window_label);
  d.url = std::string(popup_page);
  d.title = "Incoming call";
  d.inner_size = {popup_width, popup_height};
  d.visible = false;
  // Its page would share the web process with the main window's start.
  d.load_after_first_window = true;
  d.resizable = false;
  d.minimizable = false;
  d.maximizable = false;
  d.closable = true;
  d.decorations = true;
  d.always_on_top = true;
  d.always_on_bottom = false;
  d.skip_taskbar = true;
  d.focused = false;
  d.webview_focused = false;
  d.visible_on_all_workspaces = true;
  d.accept_first_mouse = true;
  d.browser_arguments = std::string(web_app::browser_arguments);
  // An agent must never see a caller who is not calling: the pop-up comes up
  // only once its page has drawn the call, in the page's empty colour until then.
  d.reveal_when_drawn = true;
  d.background_colour = page_background;
  return d;
}

shell::Status create_incoming_call_window(const shell::App& app) {
  auto window = app.create_window(incoming_call_window_description());
  if (!window) return shell::fail(window.error());
  return {};
}

// The call is stored before the page hears of it, so current_incoming_call already returns it when
// the page asks back. A null call hides the window whatever show says; show false only updates the
// page.
shell::Status incoming_call_window(const shell::App& app, CurrentCall& state, std::optional<IncomingCall> call,
                                   bool show) {
  auto window = app.get_window(window_label);
  if (!window) return shell::fail("incoming call window is missing");

  // A failure of state.with ends the command before anything is emitted or shown.
  auto stored = state.with([&](std::optional<IncomingCall>& held) {
    held = call ? std::optional(clone_incoming_call(*call)) : std::nullopt;
  });
  if (!stored) return shell::fail(stored.error());

  (void)app.emit_to(window_label, update_event, call ? incoming_call_to_json(*call) : Json(nullptr));

  if (!call) return window->hide();
  if (!show) return {};
  // It shows once its page is back.
  if (state.page_stopped) return restart_page(*window);
  return show_popup(app, *window);
}

// The call is taken out and cleared in one state.with, so a second action on the same call fails
// with "no incoming call". Any action other than "answer" only hides the pop-up and is forwarded
// as it is.
shell::Status incoming_call_action(const shell::App& app, CurrentCall& state, const std::string& action) {
  auto taken = state.with([](std::optional<IncomingCall>& held) {
    auto call = std::move(held);
    held.reset();
    return call;
  });
  if (!taken) return shell::fail(taken.error());
  if (!*taken) return shell::fail("no incoming call");

  // A missing pop-up or a failed hide does not stop the action from reaching the main window.
  if (auto window = app.get_window(window_label)) (void)window->hide();
  if (action == "answer") web_app::show_main_window(app);
  return app.emit_to(web_app::main_window_label, action_event, call_action_to_json(CallAction{action, (*taken)->callId}));
}

// Returns null both when no call is held and when the state cannot be read.
Json current_incoming_call(CurrentCall& state) {
  auto copy = state.with([](std::optional<IncomingCall>& held) { return held; });
  if (!copy || !*copy) return nullptr;
  return incoming_call_to_json(**copy);
}

void on_window_event(const shell::Window& window, shell::WindowEvent& event) {
  auto kind = event.kind();
  if (kind != shell::WindowEventKind::page_stopped && kind != shell::WindowEventKind::page_restored) return;
  auto app = window.app();
  auto state = app.state<CurrentCall>();
  auto popup = app.get_window(window_label);
  if (!state || !popup) return;
  // page_stopped is written only here, from the pop-up's own page events.
  if (window.label() == window_label) {
    state->page_stopped = kind == shell::WindowEventKind::page_stopped;
    if (state->page_stopped) {
      (void)popup->hide();
      return;
    }
    auto held = state->with([](std::optional<IncomingCall>& call) { return call.has_value(); });
    if (held && *held) (void)show_popup(app, *popup);
  } else if (window.label() == web_app::main_window_label && kind == shell::WindowEventKind::page_restored &&
             state->page_stopped) {
    // The agent started the client's pages over: the pop-up's too.
    (void)restart_page(*popup);
  }
}

// Each command reads its state argument first, then its page arguments in order; the first failure
// becomes the command's error reply.
void register_commands(shell::CommandTable& table) {
  table.add_in_place(std::string(window_command), [](const shell::App& app, const shell::CommandCall& call) {
    constexpr std::string_view command = window_command;
    auto state = shell::command_state_arg<CurrentCall>(app, current_call_type_name, command, "state");
    if (!state) return shell::command_error_from_text(state.error());
    auto raw = shell::command_json_arg(call, command, "call");
    if (!raw) return shell::command_error_from_text(raw.error());
    std::optional<IncomingCall> incoming;
    // An absent or null call leaves incoming empty, which clears the held call and hides the
    // pop-up.
    if (*raw && !(*raw)->is_null()) {
      auto read = incoming_call_from_json(**raw);
      if (!read) return shell::command_error_from_text(shell::invalid_args_text(command, "call", read.error()));
      incoming = std::move(*read);
    }
    // show is read after call, so a bad call is reported before a bad or missing show.
    auto show = shell::command_bool_arg(call, command, "show");
    if (!show) return shell::command_error_from_text(show.error());
    return shell::reply_result(incoming_call_window(app, **state, std::move(incoming), *show));
  });

  table.add_in_place(std::string(action_command), [](const shell::App& app, const shell::CommandCall& call) {
    constexpr std::string_view command = action_command;
    auto state = shell::command_state_arg<CurrentCall>(app, current_call_type_name, command, "state");
    if (!state) return shell::command_error_from_text(state.error());
    auto action = shell::command_string_arg(call, command, "action");
    if (!action) return shell::command_error_from_text(action.error());
    return shell::reply_result(incoming_call_action(app, **state, *action));
  });

  // Takes no page arguments; the reply is the held call or null.
  table.add_in_place(std::string(current_call_command), [](const shell::App& app, const shell::CommandCall&) {
    auto state = shell::command_state_arg<CurrentCall>(app, current_call_type_name, current_call_command, "state");
    if (!state) return shell::command_error_from_text(state.error());
    return shell::Reply::success(current_incoming_call(**state));
  });
}

}  // namespace dovra_derez::incoming_call
