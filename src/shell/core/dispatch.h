#pragma once
// Reading a command's arguments by key, replying, and the table of commands
// that the system's dispatcher matches names against.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

#include "shell/core/app.h"

namespace shell {

// ---- argument readers; the error is the page's rejection text, e.g.
// "invalid args `url` for command `open_sign_in`: invalid type: null, expected a string"
Result<std::string> command_string_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<bool> command_bool_arg(const CommandCall& call, std::string_view command, std::string_view key);
Result<std::optional<std::string>> command_optional_string_arg(const CommandCall& call, std::string_view command,
                                                               std::string_view key);
// The raw JSON value under the key, nullopt when absent; for readers of
// records that live with their module (the optional incoming call).
Result<std::optional<Json>> command_json_arg(const CommandCall& call, std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<command>`: <reason>"
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason);

// How an argument-type error names the value it got: "integer `5`", "null",
// "string \"x\"" (quoted, with \" \\ \n \r \t \0 and \u{..} escapes),
// "boolean `true`", "floating point `1.5`", "map", "sequence".
std::string json_unexpected(const Json& value);
// "invalid type: <the value as json_unexpected names it>, expected <expected>"
std::string invalid_type_text(const Json& value, std::string_view expected);

// Managed state for a parameter named `param`; the error is the shell's
// "state not managed" text.
Result<std::shared_ptr<void>> command_state_arg_erased(const App& app, std::type_index type, std::string_view type_name,
                                                       std::string_view command, std::string_view param);
template <class T>
Result<std::shared_ptr<T>> command_state_arg(const App& app, std::string_view type_name, std::string_view command,
                                             std::string_view param) {
  auto r = command_state_arg_erased(app, typeid(T), type_name, command, param);
  if (!r) return fail(r.error());
  return std::static_pointer_cast<T>(*r);
}

// ---- the command table
// In place: runs on the UI thread and returns the reply.
using InPlaceCommand = std::function<Reply(const App& app, const CommandCall& call)>;
// Task: runs on the shared runtime's workers; it reads its own arguments and
// replies through call.responder when done (from any thread).
using TaskCommand = std::function<void(App app, CommandCall call)>;

class CommandTable {
 public:
  void add_in_place(std::string name, InPlaceCommand command);
  void add_task(std::string name, TaskCommand command);
  // Exact, case-sensitive match. false: not ours, nothing replied.
  bool dispatch(CommandCall& call) const;
  bool contains(std::string_view name) const;

 private:
  std::map<std::string, InPlaceCommand, std::less<>> in_place_;
  std::map<std::string, TaskCommand, std::less<>> tasks_;
};

// Reply helpers: a value-less success is JSON null; an error text becomes a
// rejection holding it as a JSON string.
Reply reply_result(const Status& status);
Reply command_error_from_text(std::string text);

}  // namespace shell
