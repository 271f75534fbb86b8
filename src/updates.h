#pragma once
// Updates: the check against the release manifest, the staged update, the two
// update commands and the background thread that checks every four hours.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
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

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
};

using CheckResult = shell::Result<std::optional<UpdateInfo>>;
using CheckDone = std::function<void(CheckResult)>;

// Checks that start while one is in flight wait for it and get its outcome:
// one manifest request on the wire at a time, however many checks a page
// starts, and what the shared request stages is what every caller hears.
class SharedCheck {
 public:
  // Adds the caller to the round in flight. True when there was none: the
  // caller starts the check and ends the round with finish().
  bool join(CheckDone done);
  // Ends the round: every caller that joined it gets the outcome.
  void finish(const CheckResult& outcome);

 private:
  std::mutex mutex_;
  bool in_flight_ = false;
  std::vector<CheckDone> waiting_;
};

// The installer starts at most once per process: the first start ends the
// process, and every other installation still under way is abandoned.
class InstallerStart {
 public:
  bool started() const { return started_.load(); }
  // Runs `start` unless an installer has started already; true when this one
  // started. A start that fails leaves the way open to the next.
  shell::Result<bool> once(const std::function<shell::Status()>& start);

 private:
  std::mutex mutex_;
  std::atomic<bool> started_{false};
};

// The staged update: replaced by every successful check, taken by
// install_update; with it, what keeps concurrent update work in order.
struct PendingUpdate : shell::Guarded<UpdateRecord> {
  SharedCheck check;
  InstallerStart installer;
};
inline constexpr std::string_view pending_update_type_name = "dovra_derez::updates::PendingUpdate";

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

// Runs one check, or joins the one in flight: the request on the network
// thread, `done` where the fetch calls back (a worker for the real network).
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
// Runs `pass` at once and again after each pause, whatever the pass's
// outcome: a pass that throws is reported in one line on standard error.
void run_on_schedule(const std::function<void()>& pass, const Sleeper& sleep);
void update_poll_loop(shell::App app, const Services& services, const Sleeper& sleep);

// The last setup step: starts the background thread and returns. The thread
// first removes the staging folders earlier runs left behind, then checks. A
// thread that cannot be started ends the process with 101 ("failed to spawn
// thread").
void spawn_update_poller(const shell::App& app);

}  // namespace dovra_derez::updates
