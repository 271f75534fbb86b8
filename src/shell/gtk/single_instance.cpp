// Single instance on the session bus. The running instance owns the
// identifier as a GApplication and exports the action "second-instance"; a
// later start calls that action with its argument vector and working folder
// as byte strings (so no argument is re-encoded or parsed as an option) and
// waits for the reply before it ends.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "shell/gtk/backend_gtk.h"

namespace shell::gtk {
namespace {

constexpr const char* kAction = "second-instance";

struct SingleInstance {
  GApplication* application = nullptr;  // kept for the life of the process
  std::function<void(std::vector<std::string>, std::string)> on_second_instance;
};

SingleInstance& single_instance() {
  static SingleInstance s;
  return s;
}

struct HandOff {
  std::vector<std::string> args;
  std::string cwd;
};

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// GApplication's own rule: "/" + id with "." as "/" and "-" as "_".
std::string object_path_for(const std::string& identifier) {
  std::string path = "/";
  for (char c : identifier) path.push_back(c == '.' ? '/' : c == '-' ? '_' : c);
  return path;
}

gboolean run_hand_off(gpointer data) {
  std::unique_ptr<HandOff> hand_off(static_cast<HandOff*>(data));
  auto& s = single_instance();
  try {
    if (s.on_second_instance) s.on_second_instance(std::move(hand_off->args), std::move(hand_off->cwd));
  } catch (...) {
    // Nothing may unwind into the main loop.
  }
  return G_SOURCE_REMOVE;
}

void on_activate(GSimpleAction*, GVariant* parameter, gpointer) {
  if (!parameter) return;
  auto hand_off = std::make_unique<HandOff>();
  GVariantIter* iter = nullptr;
  const gchar* cwd = nullptr;
  g_variant_get(parameter, "(aay^&ay)", &iter, &cwd);
  GVariant* arg = nullptr;
  while ((arg = g_variant_iter_next_value(iter))) {
    hand_off->args.emplace_back(g_variant_get_bytestring(arg));
    g_variant_unref(arg);
  }
  g_variant_iter_free(iter);
  hand_off->cwd = cwd ? cwd : "";
  // Answer the second start first; the callback runs on the next turn of the loop.
  g_idle_add(run_hand_off, hand_off.release());
}

GVariant* hand_off_parameter() {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
  for (const auto& arg : process_arguments()) g_variant_builder_add_value(&args, g_variant_new_bytestring(arg.c_str()));
  gchar* cwd = g_get_current_dir();
  GVariant* parameter = g_variant_new("(aay^ay)", &args, cwd);
  g_free(cwd);
  return parameter;
}

[[noreturn]] void hand_over_and_exit(GApplication* application, const std::string& identifier) {
  GDBusConnection* bus = g_application_get_dbus_connection(application);
  GVariantBuilder parameters;
  g_variant_builder_init(&parameters, G_VARIANT_TYPE("av"));
  g_variant_builder_add(&parameters, "v", hand_off_parameter());
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, identifier.c_str(), object_path_for(identifier).c_str(), "org.gtk.Actions", "Activate",
      g_variant_new("(sava{sv})", kAction, &parameters, nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      &error);
  std::fflush(nullptr);
  if (!reply) {
    std::fprintf(stderr, "could not hand over to the running instance: %s\n", error_text(error).c_str());
    std::fflush(stderr);
    _exit(1);
  }
  g_variant_unref(reply);
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  // Nothing of this process needs tearing down: it has no window yet.
  _exit(0);
}

}  // namespace

Status single_instance_check(const std::string& identifier,
                             std::function<void(std::vector<std::string> args, std::string cwd)> on_second) {
  auto& s = single_instance();
  if (s.application) return fail("the single-instance facility is already started");
  if (!g_application_id_is_valid(identifier.c_str())) {
    return fail("\"" + identifier + "\" is not a valid application id for the session bus");
  }
  GApplication* application = g_application_new(identifier.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* action = g_simple_action_new(kAction, G_VARIANT_TYPE("(aayay)"));
  g_signal_connect(action, "activate", G_CALLBACK(on_activate), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);

  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_object_unref(application);
    return fail(error_text(error));
  }
  if (g_application_get_is_remote(application)) hand_over_and_exit(application, identifier);

  // Primary, or alone when there is no session bus (no connection then).
  s.application = application;
  s.on_second_instance = std::move(on_second);
  return {};
}

}  // namespace shell::gtk
