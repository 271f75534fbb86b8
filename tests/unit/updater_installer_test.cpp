// This platform's installer start: the file itself, made executable, with the
// passive-update switches and the relaunch arguments as a plain vector, not
// waited for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "shell/platform/package_files.h"
#include "shell/platform/process.h"
#include "support/patience.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;

// The script writes each argument on its own line. The expected record therefore shows /P /UPDATE
// /R /ARGS placed before the caller's arguments, with "a b", the empty string and the quoted one
// each passed whole. The record is written to .tmp and then renamed, so the test never reads half
// of it.
TEST(InstallerStart, RunsTheFileWithItsArgumentsWithoutWaiting) {
  TempDir dir;
  auto record = dir.path() / "record";
  auto release = dir.path() / "release";
  auto ended = dir.path() / "ended";
  auto program = dir.path() / "setup.exe";
  // Records its arguments, then waits (a bounded while) to be released: the
  // start must return while it still runs.
  write_file(program, "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\n"
                      "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + record.string() + ".tmp'\n"
                      "mv '" + record.string() + ".tmp' '" + record.string() + "'\n"
                      "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 3600 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "touch '" + ended.string() + "'\n");
  ::chmod(program.c_str(), 0600);  // as staged: not executable yet

  // The program starts with mode 0600, so the start must make it executable itself.
  auto r = shell::platform::start_installer({shell::platform::InstallerKind::nsis, program, {"a b", "", "--x=\"y\""}});
  ASSERT_TRUE(r) << r.error();

  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The start has set exactly owner read, write and execute.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  shell::testing::wait_until([&] { return fs::exists(record); });
  EXPECT_EQ(read_file(record), "/P\n/UPDATE\n/R\n/ARGS\na b\n\n--x=\"y\"\n");
  // The script's loop gives up after 3600 × 0.05 s = 180 s. A start that waited for it would
  // return only after ended existed.
  EXPECT_FALSE(fs::exists(ended)) << "the start waited for the installer";
  // Releases the script so it ends instead of running out its 180 s loop.
  write_file(release, "");
  EXPECT_TRUE(shell::testing::wait_until([&] { return fs::exists(ended); }));
}

// The relaunched client starts while its installer may still run from the
// staging folder: the installer holds the folder's claim, so that start
// leaves the folder alone.
TEST(InstallerStart, TheInstallerHoldsItsFolderAgainstTheNextStartsCleanUp) {
  // The script reads /proc/$$/fd/3 and must find the folder's path there. So the claim handle
  // given to start_installer arrives in the installer as fd 3, referring to the folder.
  TempDir temp, files;
  auto folder = shell::platform::make_private_folder(temp.path());
  ASSERT_TRUE(folder) << folder.error();
  auto program = folder->path / "setup.exe";
  auto record = files.path() / "record", release = files.path() / "release", ended = files.path() / "ended";
  write_file(program, "#!/bin/sh\nexec </dev/null >/dev/null 2>&1\n"
                      "readlink /proc/$$/fd/3 > '" + record.string() + ".tmp'\n"
                      "mv '" + record.string() + ".tmp' '" + record.string() + "'\n"
                      "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 3600 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "touch '" + ended.string() + "'\n");
  auto r = shell::platform::start_installer(
      {shell::platform::InstallerKind::nsis, program, {}, folder->claim.handle()});
  ASSERT_TRUE(r) << r.error();
  shell::testing::wait_until([&] { return fs::exists(record); });
  EXPECT_EQ(read_file(record), folder->path.string() + "\n");

  // Once the test's own claim is released, only the installer's inherited handle keeps
  // remove_stale_staging_folders from taking the folder.
  folder->claim.release();  // this client ends
  EXPECT_TRUE(shell::platform::remove_stale_staging_folders(temp.path()).empty());
  EXPECT_TRUE(fs::exists(program));

  write_file(release, "");
  shell::testing::wait_until([&] { return fs::exists(ended); });
  std::vector<fs::path> removed;
  // The inherited handle goes away only when the installer process exits, just after ended is
  // written. So removal is retried until it happens, and it must remove exactly this folder.
  shell::testing::wait_until([&] {  // until the installer's process has ended
    removed = shell::platform::remove_stale_staging_folders(temp.path());
    return !removed.empty();
  });
  EXPECT_EQ(removed, std::vector<fs::path>{folder->path});
}

// The working directory is moved to dir, so a relative "setup.exe" would resolve to the decoy if
// it were run. Either decoy would then create "started" there.
TEST(InstallerStart, RefusesWhatItMustNotStart) {
  TempDir dir;
  auto cwd = fs::current_path();
  fs::current_path(dir.path());
  write_file(dir.path() / "msiexec.exe", "#!/bin/sh\ntouch started\n");
  ::chmod((dir.path() / "msiexec.exe").c_str(), 0600);
  write_file(dir.path() / "setup.exe", "#!/bin/sh\ntouch started\n");
  ::chmod((dir.path() / "setup.exe").c_str(), 0600);
  struct Case {
    shell::platform::InstallerLaunch launch;
    std::string error;
  } cases[] = {
      {{shell::platform::InstallerKind::msi, dir.path() / "package.msi", {}},
       "Windows Installer packages cannot be installed on this system"},
      {{shell::platform::InstallerKind::nsis, "setup.exe", {}}, "the installer path is not absolute: setup.exe"},
  };
  for (const auto& c : cases) {
    auto r = shell::platform::start_installer(c.launch);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // A start after them that is allowed: once it has run, a refused one started anyway would have too.
  write_file(dir.path() / "allowed.exe", "#!/bin/sh\ntouch '" + (dir.path() / "allowed-ran").string() + "'\n");
  ::chmod((dir.path() / "allowed.exe").c_str(), 0600);
  ASSERT_TRUE(shell::platform::start_installer({shell::platform::InstallerKind::nsis, dir.path() / "allowed.exe", {}}));
  EXPECT_TRUE(shell::testing::wait_until([&] { return fs::exists(dir.path() / "allowed-ran"); }));
  EXPECT_FALSE(fs::exists(dir.path() / "started"));
  // access returning -1 for X_OK shows the refused starts left both decoys at mode 0600.
  EXPECT_EQ(::access((dir.path() / "msiexec.exe").c_str(), X_OK), -1) << "a file that was never verified got its mode changed";
  EXPECT_EQ(::access((dir.path() / "setup.exe").c_str(), X_OK), -1);
  fs::current_path(cwd);
}

// System errors are reported as the system message followed by "(os error N)". A missing file
// gives ENOENT, and a file with no runnable format gives ENOEXEC.
TEST(InstallerStart, ReportsTheSystemText) {
  TempDir dir;
  auto missing = shell::platform::start_installer({shell::platform::InstallerKind::nsis, dir.path() / "missing.exe", {}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto not_a_program = dir.path() / "data.exe";
  write_file(not_a_program, "MZ not runnable here");
  auto r = shell::platform::start_installer({shell::platform::InstallerKind::nsis, not_a_program, {}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Exec format error (os error 8)");
}

}  // namespace
