// Single instance on the session bus: the running instance owns the
// identifier as a GApplication and serves the hand-over action of
// shell/platform/instance.h.
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "shell/gtk/backend_gtk.h"
#include "shell/platform/instance.h"

namespace shell::gtk {
namespace {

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

// A start that lost the race to another one: the one that won gets its arguments.
[[noreturn]] void hand_over_and_exit(const std::string& identifier) {
  gchar* cwd = g_get_current_dir();
  auto handed = platform::hand_over_to_running_instance(identifier, process_arguments(), cwd);
  g_free(cwd);
  std::fflush(nullptr);
  if (!handed || *handed != platform::HandOver::done) {
    std::fprintf(stderr, "could not hand over to the running instance: %s\n",
                 handed ? "it went away" : handed.error().c_str());
    std::fflush(stderr);
    _exit(1);
  }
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
  GSimpleAction* action = g_simple_action_new(std::string(platform::second_instance_action).c_str(),
                                              G_VARIANT_TYPE(std::string(platform::second_instance_parameter).c_str()));
  g_signal_connect(action, "activate", G_CALLBACK(on_activate), nullptr);
  g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(action));
  g_object_unref(action);

  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_object_unref(application);
    return fail(error_text(error));
  }
  if (g_application_get_is_remote(application)) hand_over_and_exit(identifier);

  // Primary, or alone when there is no session bus (no connection then).
  s.application = application;
  s.on_second_instance = std::move(on_second);
  return {};
}

}  // namespace shell::gtk
