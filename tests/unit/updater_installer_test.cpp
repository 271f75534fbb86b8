// This platform's installer start: the file itself, made executable, with the
// argument list as given, not waited for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "shell/platform/process.h"
#include "updater_test_support.h"

namespace {

using namespace updater_test;
using namespace std::chrono_literals;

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
                      "i=0; while [ ! -e '" + release.string() + "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
                      "touch '" + ended.string() + "'\n");
  ::chmod(program.c_str(), 0600);  // as staged: not executable yet

  auto r = shell::platform::start_installer(program.string(), {"/P", "/UPDATE", "\"a b\"", ""});
  ASSERT_TRUE(r) << r.error();

  struct stat st;
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_EQ(read_file(record), "/P\n/UPDATE\n\"a b\"\n\n");
  EXPECT_FALSE(fs::exists(ended)) << "the start waited for the installer";
  write_file(release, "");
  for (int i = 0; i < 400 && !fs::exists(ended); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_TRUE(fs::exists(ended));
}

TEST(InstallerStart, ReportsTheSystemText) {
  TempDir dir;
  auto missing = shell::platform::start_installer((dir.path() / "missing.exe").string(), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto not_a_program = dir.path() / "data.exe";
  write_file(not_a_program, "MZ not runnable here");
  auto r = shell::platform::start_installer(not_a_program.string(), {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Exec format error (os error 8)");
}

}  // namespace
