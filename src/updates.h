#pragma once
// Updates: the check against the release manifest, the staged update, the two
// update commands and the background thread that checks every four hours.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/dispatch.h"
#include "shell/platform/process.h"
#include "shell/core/state.h"
#include "shell/updater/updater.h"

namespace dovra_derez::updates {

using shell::updater::UpdateRecord;

// The staged update: replaced by every successful check, taken by install_update.
struct PendingUpdate : shell::Guarded<UpdateRecord> {};
inline constexpr std::string_view pending_update_type_name = "dovra_derez::updates::PendingUpdate";

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
};

UpdateInfo update_info_from_record(const UpdateRecord& record);
// {"version":..,"currentVersion":..,"notes":..|null}, keys in that order.
shell::Json update_info_to_json(const UpdateInfo& info);
// null when no update is offered.
shell::Json update_check_reply_to_json(const std::optional<UpdateInfo>& info);

inline constexpr std::string_view up_to_date_text = "dovra.derez is up to date";
inline constexpr std::string_view update_event = "desktop-update:available";
inline constexpr auto poll_interval = std::chrono::seconds(14400);

// Fixed when the client is built (the executable's build-settings variant).
struct BuildSettings {
  std::string endpoint;       // the release manifest address
  std::string extra_ca_file;  // "" in the release client
  shell::updater::Limits limits = shell::updater::release_limits;
};
BuildSettings compiled_in_settings();

// The outside world of the update code; tests replace parts of it.
struct Services {
  BuildSettings build;
  shell::updater::Fetch fetch;
  std::function<shell::Status(const shell::platform::InstallerLaunch&)> start_installer;
  std::function<std::vector<std::string>()> relaunch_args;  // the process's arguments after its program path
  std::filesystem::path temp_root;  // the user's temporary folder; empty when it cannot be found
};
Services default_services();

// The checker's settings for this application: its key and running version,
// with the one endpoint (which must be https).
shell::Result<shell::updater::Settings> updater_for_app(const shell::App& app, const BuildSettings& build);

// Stores a check's outcome: a success replaces the staged value (also with
// nothing), a failure leaves it. The result is what the check reports.
shell::Result<std::optional<UpdateInfo>> stage_check_outcome(
    PendingUpdate* pending, shell::Result<std::optional<UpdateRecord>> outcome);

using CheckDone = std::function<void(shell::Result<std::optional<UpdateInfo>>)>;
// Runs one check: the request on the network thread, `done` where the fetch
// calls back (a worker for the real network).
void run_update_check(const shell::App& app, const Services& services, CheckDone done);

// The two task commands; install_update replies only with a rejection: once
// the installer has started the process ends with 0.
void check_for_update(shell::App app, shell::CommandCall call, const Services& services);
void install_update(shell::App app, shell::CommandCall call, const Services& services);

void register_commands(shell::CommandTable& table);
void register_commands(shell::CommandTable& table, Services services);

// One pass of the background loop: check, then announce or report.
void poll_once(const shell::App& app, const Services& services);
// Returns false to stop the loop (tests); the real one sleeps and returns true.
using Sleeper = std::function<bool(std::chrono::seconds)>;
void update_poll_loop(shell::App app, const Services& services, const Sleeper& sleep);

// The last setup step: starts the background thread and returns. A thread that
// cannot be started ends the process with 101 ("failed to spawn thread").
void spawn_update_poller(const shell::App& app);

}  // namespace dovra_derez::updates
