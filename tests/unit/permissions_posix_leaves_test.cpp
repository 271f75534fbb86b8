// The GNOME leaves: permission state from GSettings (memory backend) through
// the same rules as on Windows, and GNOME Settings started on its panel.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "permissions_state.h"
#include "shell/platform/process.h"
#include "shell/platform/registry.h"
#include "support/patience.h"

namespace {

namespace fs = std::filesystem;
using namespace dovra_derez::permissions;
using shell::platform::Hive;
using shell::platform::system_registry;

// Before anything touches GSettings: values live in this process only.
const bool memory_backend = [] { return setenv("GSETTINGS_BACKEND", "memory", 1) == 0; }();

// Writes one boolean through GSettings: a path opens the relocatable schema at that location, and
// no path opens the schema's own. With the memory backend chosen above, values last only for this
// process.
void set_bool(const char* schema, const char* path, const char* key, bool value) {
  GSettings* settings = path ? g_settings_new_with_path(schema, path) : g_settings_new(schema);
  g_settings_set_boolean(settings, key, value);
  g_object_unref(settings);
}
// The per-application notification settings path of the app, which every spelling accepted in
// ApplicationKeyUsesGnomeDesktopId resolves to.
constexpr const char* app_path = "/org/gnome/desktop/notifications/application/derez-dovra-app/";

TEST(PermissionsGnomeRegistry, StatusesFollowGSettings) {
  ASSERT_TRUE(memory_backend);
  struct Case {
    bool show_banners;
    bool app_enable;
    bool disable_microphone;
    std::string_view microphone;
    std::string_view notifications;
  };
  // Notifications are denied when either the global banners switch or the app's own enable switch
  // is off, and the microphone depends only on disable-microphone.
  const Case cases[] = {
      {true, true, false, status_granted, status_granted},
      {false, true, false, status_granted, status_denied},
      {true, false, false, status_granted, status_denied},
      {true, true, true, status_denied, status_granted},
  };
  // The registry built from gnome_switches() answers registry reads from GSettings, so
  // read_permission_statuses needs no desktop-specific code.
  auto registry = system_registry(gnome_switches());
  for (const auto& c : cases) {
    set_bool("org.gnome.desktop.notifications", nullptr, "show-banners", c.show_banners);
    set_bool("org.gnome.desktop.notifications.application", app_path, "enable", c.app_enable);
    set_bool("org.gnome.desktop.privacy", nullptr, "disable-microphone", c.disable_microphone);
    const auto status = read_permission_statuses(*registry, "derez.dovra.app");
    EXPECT_EQ(status.microphone, c.microphone) << c.show_banners << c.app_enable << c.disable_microphone;
    EXPECT_EQ(status.notifications, c.notifications) << c.show_banners << c.app_enable << c.disable_microphone;
  }
}

TEST(PermissionsGnomeRegistry, ValuesHaveWindowsTypes) {
  set_bool("org.gnome.desktop.notifications", nullptr, "show-banners", true);
  set_bool("org.gnome.desktop.privacy", nullptr, "disable-microphone", true);
  auto registry = system_registry(gnome_switches());
  auto push = registry->open(Hive::current_user, std::string(push_notifications_key));
  ASSERT_TRUE(push);
  const auto toast = push->read("ToastEnabled");
  ASSERT_TRUE(toast);
  EXPECT_EQ(toast->type, shell::platform::reg_type::dword);
  // A true boolean surfaces as a four-byte little-endian DWORD of 1.
  EXPECT_EQ(toast->data, (std::vector<uint8_t>{1, 0, 0, 0}));
  // Only the switch's own value name is exposed under the key.
  EXPECT_FALSE(push->read("Enabled"));

  auto consent = registry->open(Hive::current_user, std::string(consent_store_microphone_key));
  ASSERT_TRUE(consent);
  const auto value = consent->read("Value");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->type, shell::platform::reg_type::sz);
  // A true disable-microphone surfaces as the text Deny, the same consent value the Windows tests
  // use.
  EXPECT_EQ(registry_value_as_string(*value), "Deny");

  // No machine-wide or unpackaged switch exists on this desktop.
  EXPECT_FALSE(registry->open(Hive::local_machine, std::string(consent_store_microphone_key)));
  EXPECT_FALSE(registry->open(Hive::current_user, std::string(consent_store_microphone_nonpackaged_key)));
  EXPECT_FALSE(registry->open(Hive::current_user, "Software\\Other"));
}

TEST(PermissionsGnomeRegistry, ApplicationKeyUsesGnomeDesktopId) {
  set_bool("org.gnome.desktop.notifications", nullptr, "show-banners", true);
  set_bool("org.gnome.desktop.notifications.application", app_path, "enable", false);
  auto registry = system_registry(gnome_switches());
  for (const char* same : {"derez.dovra.app", "Derez.Dovra.App", "derez..dovra app", "derez-dovra-app"})
    EXPECT_EQ(notification_status(*registry, same), status_denied) << same;
  for (const char* other : {"derez.dovra.apps", "derez.dovra", "", "derez\\dovra.app"})
    EXPECT_EQ(notification_status(*registry, other), status_granted) << other;
}

// The leaf knows no registry paths of its own: it answers exactly the switches
// it is given.
TEST(PermissionsGnomeRegistry, AnswersOnlyTheSwitchesItIsGiven) {
  set_bool("org.gnome.desktop.notifications", nullptr, "show-banners", false);
  set_bool("org.gnome.desktop.notifications.application", app_path, "enable", true);
  using shell::platform::DesktopSwitch;
  // Each switch gives hive, registry key, value name, schema, schema path, GSettings key, and the
  // values for true and for false. An empty path uses the schema's own, and the * in the key
  // matches a single component whose desktop id fills the * in the path.
  const std::vector<DesktopSwitch> switches = {
      {Hive::current_user, "Software\\Test\\Banners", "Shown", "org.gnome.desktop.notifications", "", "show-banners",
       shell::platform::text_value("yes"), shell::platform::text_value("no")},
      {Hive::current_user, "Software\\Test\\Apps\\*", "On", "org.gnome.desktop.notifications.application",
       "/org/gnome/desktop/notifications/application/*/", "enable", shell::platform::dword_value(7),
       shell::platform::dword_value(0)},
  };
  auto registry = system_registry(switches);
  // Key paths and value names match regardless of case, and a false show-banners reads as the
  // false value, no.
  auto banners = registry->open(Hive::current_user, "SOFTWARE\\test\\banners");
  ASSERT_TRUE(banners);
  EXPECT_EQ(registry_value_as_string(*banners->read("shown")), "no");
  EXPECT_FALSE(banners->read("ToastEnabled"));
  auto app = registry->open(Hive::current_user, "Software\\Test\\Apps\\Derez.Dovra.App");
  ASSERT_TRUE(app);
  EXPECT_EQ(registry_value_as_u32(*app->read("On")), 7u);

  // The * matches exactly one component, and no key above or below a switch's key exists.
  for (const char* other : {"Software\\Test", "Software\\Test\\Apps", "Software\\Test\\Apps\\a\\b",
                            "Software\\Test\\Banners\\x"})
    EXPECT_FALSE(registry->open(Hive::current_user, other)) << other;
  EXPECT_FALSE(registry->open(Hive::local_machine, "Software\\Test\\Banners"));
  EXPECT_FALSE(registry->open(Hive::current_user, std::string(push_notifications_key)));
  // Without switches the registry has no keys at all.
  EXPECT_FALSE(system_registry()->open(Hive::current_user, std::string(push_notifications_key)));
}

TEST(PermissionsGnomeRegistry, MissingSchemasLeaveKeysMissing) {
  // The threadsafe style re-executes the test program for the child rather than only forking,
  // which is what gives it the fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The process id in the name keeps parallel runs apart.
  const fs::path empty = fs::temp_directory_path() / ("dovra-no-schemas-" + std::to_string(getpid()));
  fs::create_directories(empty);
  // A fresh process, so the schema source is built from the empty folders.
  EXPECT_EXIT(
      {
        setenv("XDG_DATA_DIRS", empty.c_str(), 1);
        setenv("XDG_DATA_HOME", empty.c_str(), 1);
        unsetenv("GSETTINGS_SCHEMA_DIR");
        auto registry = system_registry(gnome_switches());
        const bool none = !registry->open(Hive::current_user, std::string(push_notifications_key)) &&
                          !registry->open(Hive::current_user, std::string(consent_store_microphone_key)) &&
                          !registry->open(Hive::current_user, std::string(notification_settings_key) + "\\x");
        const auto status = read_permission_statuses(*registry, "derez.dovra.app");
        std::exit(none && status.microphone == status_granted && status.notifications == status_granted ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  fs::remove_all(empty);
}

// A stand-in "gnome-control-center" first on PATH that records its arguments.
class PermissionsSettingsOpener : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("dovra-settings-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // Kept to put PATH back in TearDown, and empty if PATH was unset.
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }
  void install_stand_in(const std::string& body, fs::perms perms = fs::perms::owner_all) {
    const fs::path program = dir_ / "gnome-control-center";
    // Written as a shell script and, by default, made executable by its owner. Prefixing the
    // folder to PATH makes it found before any installed program.
    std::ofstream(program) << "#!/bin/sh\n" << body;
    fs::permissions(program, perms);
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  // The recorded argument lines, once the stand-in has written them all.
  std::string wait_for_record(const fs::path& file) {
    // Every script body touches done as its last step, so once it exists the record is complete.
    shell::testing::wait_until([&] { return fs::exists(dir_ / "done"); });
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path dir_;
  std::string old_path_;
};

TEST_F(PermissionsSettingsOpener, StartsGnomeSettingsOnThePanelWithoutWaiting) {
  const fs::path gate = dir_ / "gate";
  // A FIFO: the script's read blocks until the test opens it for writing, and the test's write
  // blocks until the script reads.
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // The stand-in stays alive until the test opens the gate.
  install_stand_in("printf '%s\\n' \"$#\" \"$@\" >> \"" + (dir_ / "args").string() + "\"\nread line < \"" +
                   gate.string() + "\"\ntouch \"" + (dir_ / "done").string() + "\"\n");
  // This must return while the script is still held at the gate; if the call waited for the
  // program, the test would never reach the write below.
  ASSERT_TRUE(shell::platform::open_settings_uri("ms-settings:privacy-microphone"));
  std::ofstream(gate) << "go\n";  // blocks until the stand-in reads: it is running, and we were not waiting
  // The script records the argument count and then each argument, here one argument, the panel
  // name taken from the URI.
  EXPECT_EQ(wait_for_record(dir_ / "args"), "1\nmicrophone\n");

  // Clearing both files lets the second wait see only the second start.
  fs::remove(dir_ / "done");
  fs::remove(dir_ / "args");
  ASSERT_TRUE(shell::platform::open_settings_uri("ms-settings:notifications"));
  std::ofstream(gate) << "go\n";
  EXPECT_EQ(wait_for_record(dir_ / "args"), "1\nnotifications\n");
}

// Settings outlives the client's bus and X connections: it must hold none of
// them open, and it must not wait as a zombie for the client to reap it.
TEST_F(PermissionsSettingsOpener, TheProgramGetsNoDescriptorOfOursAndIsNoChildOfOurs) {
  constexpr int ours = 77;
  const int opened = open("/dev/null", O_RDONLY);  // not close-on-exec, as a library may leave one
  ASSERT_GE(opened, 0);
  // A fixed descriptor number the script can look for in its own /proc entry.
  ASSERT_EQ(dup2(opened, ours), ours);
  close(opened);
  install_stand_in("if [ -e /proc/$$/fd/" + std::to_string(ours) + " ]; then echo kept; else echo closed; fi > \"" +
                   (dir_ / "fd").string() + "\"\ntouch \"" + (dir_ / "done").string() + "\"\n");

  ASSERT_TRUE(shell::platform::open_settings_uri("ms-settings:notifications"));
  int status = 0;
  // No child of this process exists, running or finished, so nothing is left for the client to
  // reap.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The script found the descriptor closed in its own process.
  EXPECT_EQ(wait_for_record(dir_ / "fd"), "closed\n");
  close(ours);
}

TEST_F(PermissionsSettingsOpener, FailsWithTheSystemsText) {
  // PATH now holds only the empty folder, so the program cannot be found and the system's message
  // comes back as the error.
  setenv("PATH", dir_.c_str(), 1);
  auto missing = shell::platform::open_settings_uri("ms-settings:notifications");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  // The file exists but lacks execute permission.
  install_stand_in("exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
  setenv("PATH", dir_.c_str(), 1);
  auto not_executable = shell::platform::open_settings_uri("ms-settings:notifications");
  ASSERT_FALSE(not_executable);
  EXPECT_EQ(not_executable.error(), "Permission denied");

  install_stand_in("printf '%s\\n' \"$#\" \"$@\" >> \"" + (dir_ / "args").string() + "\"\ntouch \"" +
                   (dir_ / "done").string() + "\"\n");
  // A URI with no panel is refused before anything starts.
  EXPECT_FALSE(shell::platform::open_settings_uri("ms-settings:camera"));
  // A start after it: once that has run, the refused one would have been recorded.
  ASSERT_TRUE(shell::platform::open_settings_uri("ms-settings:privacy-microphone"));
  // Only the microphone start is recorded, so the refused camera URI never ran the program.
  EXPECT_EQ(wait_for_record(dir_ / "args"), "1\nmicrophone\n");
}

}  // namespace
