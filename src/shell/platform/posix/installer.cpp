// Starts a downloaded installer directly: no shell, no search path, no wait;
// its arguments go over as a vector, as they are.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>

#include "shell/platform/os_error.h"
#include "shell/platform/process.h"

extern char** environ;

namespace shell::platform {

Status start_installer(const InstallerLaunch& launch) {
  if (launch.kind == InstallerKind::msi) return fail(std::string(no_windows_installer_text));
  if (!launch.file.is_absolute()) return fail("the installer path is not absolute: " + launch.file.string());
  const std::string program = launch.file.string();
  // Only the owner may run it; the folder it lives in is private already.
  if (::chmod(program.c_str(), 0700) != 0) return fail(os_error(errno));

  std::vector<std::string> args = {"/P", "/UPDATE", "/R", "/ARGS"};
  args.insert(args.end(), launch.relaunch_args.begin(), launch.relaunch_args.end());
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The installer outlives this process: it gets its own session, default
  // signal handling and none of our descriptors beyond the standard three
  // and its folder's claim.
  int first_closed = 3;
  if (launch.folder_claim >= 0) posix_spawn_file_actions_adddup2(&actions, static_cast<int>(launch.folder_claim), first_closed++);
  posix_spawn_file_actions_addclosefrom_np(&actions, first_closed);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid;
  int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return fail(os_error(err));
  return {};
}

}  // namespace shell::platform
