/*
 * Turns a command call's payload into typed arguments, with rejection texts in a fixed wording.
 * lookup finds the key, the readers check presence and type, and json_unexpected with its quoting
 * and float helpers names a wrong value. CommandTable keeps each name in at most one of two maps.
 * dispatch runs an in-place command on the calling thread and replies at once, or hands a task to
 * the runtime, which replies through the call's responder; exceptions from either kind become
 * rejections.
 */
#include "shell/core/dispatch.h"

#include <charconv>
#include <cstdio>
#include <exception>

#include "shell/core/app_inner.h"
#include "shell/core/runtime.h"

namespace shell {
namespace {

std::string missing_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " expected a value for key " + std::string(key) +
         " but the IPC call used a bytes payload";
}

// The value under the key; nullptr when the payload has no such key. The
// error is the bytes-payload text.
Result<const Json*> lookup(const CommandCall& call, std::string_view command, std::string_view key) {
  const Json* args = std::get_if<Json>(&call.payload);
  // A bytes payload fails every reader, optional ones included, since no key can be looked up in
  // it.
  if (!args) return fail(invalid_args_text(command, key, bytes_payload_reason(command, key)));
  // A JSON payload that is not an object counts as having no keys: required readers report a
  // missing key and optional ones yield nothing.
  if (!args->is_object()) return nullptr;
  auto it = args->find(key);
  return it == args->end() ? nullptr : &*it;
}

// A string in double quotes for an error text: quote, backslash, line feed,
// carriage return, tab and NUL as two-character escapes, other control
// characters as \u{hex}, everything else (UTF-8 included) as it is.
std::string error_quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// The shortest digits that read back as the same double: in positional form
// with at least one decimal ("1.5", "100.0", "0.001") while the exponent is
// from -5 to 15, otherwise as digits, "e" and the exponent ("1e16", "1.5e-7").
std::string shortest_float(double value) {
  char buf[64];
  // Scientific to_chars gives the shortest round-trip digits; everything after this only moves the
  // decimal point.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (ec != std::errc()) return "NaN";
  std::string sci(buf, end);  // "-1.2345e+02"
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e = sci.find('e');
  std::string digits = sci.substr(0, e);
  // Trace: 123.45 gives "1.2345e+02", so digits "12345", exponent 2, point 3, and the output is
  // "123.45".
  int exponent = std::stoi(sci.substr(e + 1));
  if (auto dot = digits.find('.'); dot != std::string::npos) digits.erase(dot, 1);
  int length = int(digits.size());
  int point = exponent + 1;  // digits before the decimal point

  std::string out;
  // 100 gives digits "1" and point 3, padded to "100.0"; 1e16 has point 17, so it falls through to
  // "1e16".
  if (0 <= exponent && point <= 16) {
    if (length <= point) {
      out = digits + std::string(point - length, '0') + ".0";
    } else {
      out = digits.substr(0, point) + "." + digits.substr(point);
    }
  } else if (-5 < point && point <= 0) {
    // 0.001 gives "1e-03", exponent -3, point -2, hence "0." + "00" + "1"; exponent -6 makes point
    // -5 and uses exponent form instead.
    out = "0." + std::string(-point, '0') + digits;
  } else if (length == 1) {
    out = digits + "e" + std::to_string(exponent);
  } else {
    out = digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  }
  return sign + out;
}

std::string what_of(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Only a std::exception adds a message; any other thrown value leaves the rejection text
    // without one.
    return " with message \"" + std::string(e.what()) + "\"";
  } catch (...) {
    return "";
  }
}

}  // namespace

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

std::string json_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + shortest_float(value.get<double>()) + "`";
    case Json::value_t::string: return "string " + error_quoted(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  // A discarded value breaks out of the switch and is named "unit value".
  return "unit value";
}

std::string invalid_type_text(const Json& value, std::string_view expected) {
  return "invalid type: " + json_unexpected(value) + ", expected " + std::string(expected);
}

Result<std::string> command_string_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = lookup(call, command, key);
  if (!found) return fail(found.error());
  const Json* v = *found;
  if (!v) return fail(invalid_args_text(command, key, missing_key_reason(command, key)));
  if (!v->is_string()) return fail(invalid_args_text(command, key, invalid_type_text(*v, "a string")));
  return v->get<std::string>();
}

Result<bool> command_bool_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = lookup(call, command, key);
  if (!found) return fail(found.error());
  const Json* v = *found;
  if (!v) return fail(invalid_args_text(command, key, missing_key_reason(command, key)));
  if (!v->is_boolean()) return fail(invalid_args_text(command, key, invalid_type_text(*v, "a boolean")));
  return v->get<bool>();
}

Result<std::optional<std::string>> command_optional_string_arg(const CommandCall& call, std::string_view command,
                                                               std::string_view key) {
  auto found = lookup(call, command, key);
  if (!found) return fail(found.error());
  const Json* v = *found;
  // An absent key and an explicit null both read as no value; only a present non-string is an
  // error.
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return fail(invalid_args_text(command, key, invalid_type_text(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::optional<Json>> command_json_arg(const CommandCall& call, std::string_view command, std::string_view key) {
  auto found = lookup(call, command, key);
  if (!found) return fail(found.error());
  // Only an absent key gives nullopt; an explicit null comes back as a present JSON null.
  if (!*found) return std::optional<Json>();
  return std::optional<Json>(**found);
}

Result<std::shared_ptr<void>> command_state_arg_erased(const App& app, std::type_index type, std::string_view,
                                                       std::string_view command, std::string_view param) {
  const auto& states = app.inner()->states;
  // A registered entry whose pointer is null counts as unmanaged.
  if (auto it = states.find(type); it != states.end() && it->second.value) return it->second.value;
  return fail("state not managed for field `" + std::string(param) + "` on command `" + std::string(command) +
              "`. You must call `.manage()` before using this command");
}

void CommandTable::add_in_place(std::string name, InPlaceCommand command) {
  // Erasing from the other map keeps a name registered once, so a later add of either kind
  // replaces an earlier one of the other kind.
  tasks_.erase(name);
  in_place_.insert_or_assign(std::move(name), std::move(command));
}

void CommandTable::add_task(std::string name, TaskCommand command) {
  in_place_.erase(name);
  tasks_.insert_or_assign(std::move(name), std::move(command));
}

bool CommandTable::contains(std::string_view name) const { return in_place_.contains(name) || tasks_.contains(name); }

bool CommandTable::dispatch(CommandCall& call) const {
  if (auto it = in_place_.find(call.name); it != in_place_.end()) {
    Reply reply;
    try {
      reply = it->second(call.webview.app(), call);
    } catch (...) {
      // Nothing may unwind into the toolkit's callback; the page gets the failure.
      reply = Reply::rejection("command " + call.name + " panicked" + what_of(std::current_exception()));
    }
    // The responder is called once here, whether the command returned or threw.
    call.responder(std::move(reply));
    return true;
  }
  if (auto it = tasks_.find(call.name); it != tasks_.end()) {
    // The call is moved into the task, so after a true return the caller's CommandCall is
    // moved-from.
    runtime::spawn([command = it->second, call = std::move(call)]() mutable {
      // The responder is copied out first so the catch can still reply after the command has
      // consumed the call.
      Responder responder = call.responder;
      uint64_t id = runtime::detail::next_task_id();
      try {
        App app = call.webview.app();
        command(std::move(app), std::move(call));
      } catch (...) {
        // A no-op when the command had replied before it failed.
        responder(Reply::rejection(runtime::detail::panic_text(id, std::current_exception())));
      }
    });
    return true;
  }
  // On false the call is untouched and nothing was replied, so the caller can route it elsewhere.
  return false;
}

Reply reply_result(const Status& status) {
  // Success carries JSON null, failure the status's error text.
  return status ? Reply::success(nullptr) : Reply::rejection(status.error());
}

Reply command_error_from_text(std::string text) { return Reply::rejection(std::move(text)); }

}  // namespace shell
