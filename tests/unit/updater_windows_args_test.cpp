/*
 * Checks how the updater builds Windows command lines. quote_windows_arg escapes a single
 * argument. The NSIS builder puts fixed switches first and then each relaunch argument, quoted on
 * its own. The MSI builder quotes the package path and packs every relaunch argument into one
 * LAUNCHAPPARGS property value. msiexec_path locates msiexec.exe under a system root when it is
 * given one.
 */
#include <gtest/gtest.h>

#include "shell/updater_windows_args.h"

namespace {

using namespace shell::updater;

// An argument is wrapped in quotes when it is empty or holds a space, tab or slash. A backslash
// alone does not trigger wrapping. Quotes are always escaped. Backslashes are doubled only when a
// quote follows them, whether that quote is in the text or is the closing wrapper.
TEST(WindowsArgs, QuotesByTheCommandLineConvention) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"/flag", R"("/flag")"},
      {"C:/dir/", R"("C:/dir/")"},
      {R"(a"b)", R"(a\"b)"},                       // a quote is escaped even unquoted
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\Program Files\)", R"("C:\Program Files\\")"},  // backslashes before the closing quote doubled
      {R"(C:\dir\)", R"(C:\dir\)"},                // unquoted: backslashes stay as they are
      {R"(a\"b)", R"(a\\\"b)"},                    // backslash before a quote doubled, quote escaped
      {R"(a\\b)", R"(a\\b)"},                      // backslashes not before a quote stay
      {"\"", R"(\")"},
  };
  // The input is streamed with each failure so the report names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.in), c.out) << c.in;
}

// Each relaunch argument is quoted separately. The callback address gains quotes because of its
// slashes, and the empty argument becomes a pair of quotes.
TEST(WindowsArgs, NsisPassiveUpdateWithRelaunchArguments) {
  EXPECT_EQ(nsis_installer_args({}), (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_EQ(nsis_installer_args({"--minimized", "vevezedide://auth/callback?x=1", ""}),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--minimized",
                                      R"("vevezedide://auth/callback?x=1")", R"("")"}));
}

TEST(WindowsArgs, MsiexecFromTheSystemRootOrByName) {
  // A root with or without a trailing backslash yields the same path. With no root, the result is
  // the bare file name.
  EXPECT_EQ(msiexec_path(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_path(std::string(R"(C:\Windows\)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
}

// The relaunch arguments are first quoted one by one, then joined with spaces, then every quote is
// doubled inside the property value. For example, two words becomes a quoted pair, which then
// appears with doubled quotes.
TEST(WindowsArgs, MsiPassiveInstallRelaunchesWithEscapedArguments) {
  auto args = msi_installer_args(R"(C:\Users\A B\Temp\x\setup.msi)", {"--flag", "two words", R"(say "hi")"});
  EXPECT_EQ(args, (std::vector<std::string>{
                      "/i",
                      R"("C:\Users\A B\Temp\x\setup.msi")",
                      "/passive",
                      "/promptrestart",
                      "AUTOLAUNCHAPP=True",
                      R"(LAUNCHAPPARGS="--flag ""two words"" ""say \""hi\""""")",
                  }));
  // With no relaunch arguments, the property still carries an empty quoted value.
  EXPECT_EQ(msi_installer_args("p.msi", {}).back(), R"(LAUNCHAPPARGS="")");
}

}  // namespace
