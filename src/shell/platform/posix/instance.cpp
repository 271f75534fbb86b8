/*
 * Hands a later start's arguments to the running instance by calling the org.gtk.Actions Activate
 * method at the identifier's bus name and its derived object path. The arguments and the working
 * folder travel as byte strings in one variant. Errors meaning that nobody owns the name become
 * nobody_running, and other errors are returned as failures.
 */
#include "shell/platform/instance.h"

#include <gio/gio.h>

namespace shell::platform {
namespace {

// GApplication's own rule: "/" + id with "." as "/" and "-" as "_".
std::string object_path_for(std::string_view identifier) {
  std::string path = "/";
  // For example, "a.b-c" becomes "/a/b_c".
  for (char c : identifier) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

GVariant* hand_off(const std::vector<std::string>& args, const std::string& cwd) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("aay"));
  for (const auto& arg : args) g_variant_builder_add_value(&list, g_variant_new_bytestring(arg.c_str()));
  // ^ay takes cwd as a C string and makes it a byte string, and the list builder's contents are
  // consumed here.
  return g_variant_new("(aay^ay)", &list, cwd.c_str());
}

}  // namespace

Result<HandOver> hand_over_to_running_instance(std::string_view identifier, const std::vector<std::string>& args,
                                               const std::string& cwd) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return HandOver::nobody_running;
  }
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  // Activate takes its parameter as an array of variants, which here holds the single (aayay)
  // tuple.
  g_variant_builder_add(&parameters, "v", hand_off(args, cwd));
  const std::string name(identifier);
  const std::string action(second_instance_action);
  // Not started by the bus: only a running client may take the hand-over.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, name.c_str(), object_path_for(identifier).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", action.c_str(), &parameters, nullptr), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
      nullptr, &error);
  Result<HandOver> result = HandOver::done;
  if (reply) {
    g_variant_unref(reply);
  } else if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
             g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    // Both mean no process owns the name, so there is nothing to hand over to.
    result = HandOver::nobody_running;
  } else {
    // Any other failure, such as a time-out or a refused call, carries the bus's own message.
    result = fail(error ? error->message : "unknown error");
  }
  g_clear_error(&error);
  g_object_unref(bus);
  return result;
}

}  // namespace shell::platform
