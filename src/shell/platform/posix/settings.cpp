// Settings pages on the GNOME desktop: GNOME Settings started on the panel
// that matches the Windows Settings URI, found on PATH and not waited for.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>

#include "shell/platform/process.h"

extern char** environ;

namespace shell::platform {
namespace {

constexpr const char* settings_program = "gnome-control-center";

const char* gnome_panel_for(std::string_view settings_uri) {
  if (settings_uri == "ms-settings:notifications") return "notifications";
  if (settings_uri == "ms-settings:privacy-microphone") return "microphone";
  return nullptr;
}

}  // namespace

Status open_settings_uri(std::string_view settings_uri) {
  const char* panel = gnome_panel_for(settings_uri);
  if (!panel) return fail("no settings page for " + std::string(settings_uri));

  std::string program = settings_program;
  std::string panel_arg = panel;
  char* argv[] = {program.data(), panel_arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, settings_program, nullptr, nullptr, argv, environ);
  if (rc != 0) return fail(std::generic_category().message(rc));

  // The child is not waited for by the caller; a thread of its own reaps it
  // whenever it ends so it does not linger as a zombie.
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) == -1 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; it has started all the same.
  }
  return {};
}

}  // namespace shell::platform
