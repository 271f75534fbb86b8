#pragma once
// The incoming-call pop-up: the call record and its JSON forms, the state
// that holds the call being shown, the hidden always-on-top window and its
// three commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/app.h"
#include "shell/core/dispatch.h"
#include "shell/core/state.h"

namespace dovra_derez::incoming_call {

inline constexpr std::string_view window_label = "incoming-call";
inline constexpr std::string_view update_event = "incoming-call:update";
inline constexpr std::string_view action_event = "incoming-call:action";
inline constexpr std::string_view current_call_type_name = "dovra_derez::incoming_call::CurrentCall";

struct IncomingCall {
  std::string callId;
  std::string number;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
  std::optional<std::string> queueName;
  bool operator==(const IncomingCall&) const = default;
};

struct CallAction {
  std::string action;
  std::string callId;
};

// The call being shown, if any.
struct CurrentCall : shell::Guarded<IncomingCall> {
  // The pop-up's page is stopped (its web process kept dying): the window
  // stays hidden until the page is back. UI thread only.
  bool page_stopped = false;
};

// An object (members in ascending key order, unknown keys skipped) or an
// array of the five fields in order. The error is the JSON reader's text.
shell::Result<IncomingCall> incoming_call_from_json(const shell::Json& value);
// All five keys in field order; null for an empty optional field.
shell::Json incoming_call_to_json(const IncomingCall& call);
shell::Json call_action_to_json(const CallAction& action);
IncomingCall clone_incoming_call(const IncomingCall& call);

// logical x scale, truncated toward zero and saturated to 32 bits; NaN gives 0.
int32_t scaled_length(double logical, double scale);
// Top-left corner that centres the pop-up's inner width on the work area,
// 48 logical pixels below its top edge (physical pixels).
shell::PhysicalPosition popup_position(const shell::PhysicalRect& work_area, double scale);

shell::WindowDescription incoming_call_window_description();
shell::Status create_incoming_call_window(const shell::App& app);

// The three commands.
shell::Status incoming_call_window(const shell::App& app, CurrentCall& state, std::optional<IncomingCall> call,
                                   bool show);
shell::Status incoming_call_action(const shell::App& app, CurrentCall& state, const std::string& action);
// The stored call as JSON, or null (also when the lock is poisoned).
shell::Json current_incoming_call(CurrentCall& state);

void register_commands(shell::CommandTable& table);

// A pop-up whose page is stopped cannot act: it hides, keeping the call, and
// shows it again once its page is back. The agent's "Reload" in the main
// window, or the next ring, starts the pop-up's page again.
void on_window_event(const shell::Window& window, shell::WindowEvent& event);

}  // namespace dovra_derez::incoming_call
