/*
 * Checks for and installs client updates. The two page commands and the background poller all go
 * through run_update_check, which uses the SharedCheck in the app's PendingUpdate state so that
 * only one check runs at a time and its found record is staged there. Installing takes the staged
 * record or checks again, downloads the package, verifies and stages it on the blocking pool, then
 * starts the installer at most once through InstallerStart and exits. Services bundles the fetch,
 * installer-start, relaunch-argument and temp-folder hooks, and default_services fills them with
 * the real ones.
 */
#include "updates.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>

#include "build_settings.h"
#include "context/context.h"
#include "shell/core/fatal.h"
#include "shell/updater/http.h"
#include "shell/platform/os_error.h"
#include "shell/platform/package_files.h"
#include "shell/platform/process.h"
#include "shell/core/runtime.h"
#include "web_app.h"

namespace dovra_derez::updates {
namespace {

using shell::Result;
using shell::fail;
using CheckOutcome = Result<std::optional<UpdateRecord>>;

constexpr std::string_view check_command = "check_for_update";
constexpr std::string_view install_command = "install_update";

// Null when the app manages no PendingUpdate; run_update_check then checks without sharing or
// staging.
std::shared_ptr<PendingUpdate> pending_of(const shell::App& app) { return app.state<PendingUpdate>(); }

// One line on standard error; writing it throws nothing, so the schedule goes on.
void report_check_failure(std::string_view error) noexcept {
  constexpr std::string_view prefix = "Checking for an update failed: ";
  try {
    std::string line = std::string(prefix).append(error).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);  // one write: not interleaved with another thread's
  } catch (...) {
    // No memory for the line: its pieces rather than nothing.
    std::fwrite(prefix.data(), 1, prefix.size(), stderr);
    std::fwrite(error.data(), 1, error.size(), stderr);
    std::fputc('\n', stderr);
  }
  // The flush makes the line appear at once even when stderr is buffered.
  std::fflush(stderr);
}

// Takes the staged record out, leaving nothing behind.
Result<std::optional<UpdateRecord>> take_staged(PendingUpdate& pending) {
  return pending.with([](std::optional<UpdateRecord>& value) {
    // The reset is needed, because a moved-from optional still holds a value; a failure of with
    // comes back in the Result.
    std::optional<UpdateRecord> taken = std::move(value);
    value.reset();
    return taken;
  });
}

void reject(const shell::Responder& responder, const std::string& text) {
  responder(shell::command_error_from_text(text));
}

enum class InstallEnd { started, abandoned };

// Verifies and stages the package and starts its installer unless another has
// started; then this one is abandoned.
Result<InstallEnd> stage_and_start(const UpdateRecord& record, std::string& package, PendingUpdate& pending,
                                   const Services& services) {
  // Skips the costly verification and writing when another installer has already started.
  if (pending.installer.started()) return InstallEnd::abandoned;
  auto staged = shell::updater::stage_verified_installer(record, package, services.relaunch_args(), services.temp_root);
  std::string().swap(package);  // the bytes are on disk or refused: not kept in memory
  if (!staged) return fail(staged.error());
  // start_installer runs only if no installer has started yet; false means another one won in
  // between.
  auto started = pending.installer.once([&] { return services.start_installer(staged->launch); });
  if (started && *started) return InstallEnd::started;  // the folder stays: the installer runs from it
  // On failure or abandonment the staged folder is removed again.
  shell::updater::discard(*staged);
  if (!started) return fail(started.error());
  return InstallEnd::abandoned;
}

void install_record(const shell::App& app, std::shared_ptr<PendingUpdate> pending, UpdateRecord record,
                    shell::Responder responder, const Services& services) {
  // Shared, so that the record lives on through the download callback and the blocking task.
  auto record_ptr = std::make_shared<const UpdateRecord>(std::move(record));
  auto abandoned = [pending] { return pending->installer.started(); };
  shell::updater::download(
      *record_ptr, services.fetch,
      [app, pending, record_ptr, responder, services](Result<std::string> bytes) {
        // Another installer has started and the process is ending: no reply, as for that one.
        if (pending->installer.started()) return;
        if (!bytes) return reject(responder, bytes.error());
        // Verifying and writing take a while with a large package: the blocking pool's work.
        auto package = std::make_shared<std::string>(std::move(*bytes));
        shell::runtime::spawn_blocking<Result<InstallEnd>>(
            [record_ptr, package, pending, services] { return stage_and_start(*record_ptr, *package, *pending, services); },
            [app, responder](const Result<Result<InstallEnd>>& end) {
              // The outer Result is the blocking task's own failure, the inner one that of
              // stage_and_start.
              if (!end) return reject(responder, end.error());
              if (!*end) return reject(responder, end->error());
              // The installer runs on its own; the page's call is never answered.
              if (**end == InstallEnd::started) app.exit(0);
            });
      },
      abandoned);
}

}  // namespace

UpdateInfo update_info_from_record(const UpdateRecord& record) {
  return UpdateInfo{record.version, record.current_version, record.notes};
}

shell::Json update_info_to_json(const UpdateInfo& info) {
  shell::Json json = shell::Json::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  // An absent note is sent as JSON null rather than left out.
  json["notes"] = info.notes ? shell::Json(*info.notes) : shell::Json(nullptr);
  return json;
}

shell::Json update_check_reply_to_json(const std::optional<UpdateInfo>& info) {
  // No update answers the page with null.
  return info ? update_info_to_json(*info) : shell::Json(nullptr);
}

BuildSettings compiled_in_settings() {
  return BuildSettings{std::string(build_settings::update_endpoint()), std::string(build_settings::extra_ca_file()),
                       build_settings::update_limits()};
}

Services default_services() {
  Services s;
  s.build = compiled_in_settings();
  s.fetch = [](shell::http::Request request, shell::http::Done done) {
    shell::http::start(std::move(request), std::move(done));
  };
  s.start_installer = [](const shell::platform::InstallerLaunch& launch) {
    return shell::platform::start_installer(launch);
  };
  // Drops the first argument, the program path, and keeps the rest for the relaunch.
  s.relaunch_args = [] {
    auto args = shell::process_arguments();
    if (!args.empty()) args.erase(args.begin());
    return args;
  };
  // Without a user temp folder temp_root stays empty, and the poller then skips removing stale
  // staging folders.
  if (auto temp = shell::platform::user_temp_folder()) s.temp_root = *temp;
  return s;
}

Result<shell::updater::Settings> updater_for_app(const shell::App& app, const BuildSettings& build) {
  shell::updater::Settings settings;
  const auto* config = app.config().plugin_config("updater");
  // Needs the "updater" plugin config to be an object with a string "pubkey"; otherwise this fails
  // before any network call.
  if (!config || !config->is_object() || !config->contains("pubkey") || !(*config)["pubkey"].is_string())
    return fail("the updater facility has no public key configured");
  settings.pubkey = (*config)["pubkey"].get<std::string>();
  settings.current_version = app.package_info().version;
  // The configured product name wins, the built-in one serves when it is empty, giving a user
  // agent such as "<product>/1.2.3".
  std::string product = app.config().product_name.empty() ? std::string(context::product_name) : app.config().product_name;
  settings.user_agent = product + "/" + settings.current_version.to_string();
  settings.extra_ca_file = build.extra_ca_file;
  settings.target = shell::updater::build_target();
  settings.limits = build.limits;
  if (auto ok = shell::updater::set_endpoints(settings, {build.endpoint}); !ok) return fail(ok.error());
  return settings;
}

// A failed outcome leaves the staged record as it was. Otherwise the optional is stored as it
// stands, so a found record replaces the staged one and "no update" clears it.
Result<std::optional<UpdateInfo>> stage_check_outcome(PendingUpdate* pending, CheckOutcome outcome) {
  if (!outcome) return fail(outcome.error());
  std::optional<UpdateInfo> info;
  if (*outcome) info = update_info_from_record(**outcome);
  if (!pending) return info;
  // info was derived before outcome is moved from here.
  auto stored = pending->with([&](std::optional<UpdateRecord>& value) { value = std::move(*outcome); });
  if (!stored) return fail(stored.error());
  return info;
}

// Returns true only for the caller that starts a round; later callers just queue their callback,
// which that round's finish answers.
bool SharedCheck::join(CheckDone done) {
  std::lock_guard lock(mutex_);
  waiting_.push_back(std::move(done));
  return !std::exchange(in_flight_, true);
}

// The callbacks run outside the lock with in_flight_ already cleared, so one that starts another
// check starts a new round instead of deadlocking or joining the finished one.
void SharedCheck::finish(const CheckResult& outcome) {
  std::vector<CheckDone> waiting;
  {
    std::lock_guard lock(mutex_);
    waiting.swap(waiting_);
    in_flight_ = false;
  }
  for (auto& done : waiting) {
    try {
      done(outcome);
    } catch (...) {
      // One caller's failure must not keep the others waiting.
    }
  }
}

// The lock is held across start, so two concurrent calls cannot both launch; a failed start leaves
// started_ false, and a later call may try again.
Result<bool> InstallerStart::once(const std::function<shell::Status()>& start) {
  std::lock_guard lock(mutex_);
  if (started_) return false;
  if (auto ok = start(); !ok) return fail(ok.error());
  started_ = true;
  return true;
}

namespace {

// Ends the round in flight once, also when the check's callback is dropped
// without being called: a round that never ended would hold every later check.
class RoundEnd {
 public:
  explicit RoundEnd(std::shared_ptr<PendingUpdate> pending) : pending_(std::move(pending)) {}
  RoundEnd(const RoundEnd&) = delete;
  RoundEnd& operator=(const RoundEnd&) = delete;
  // Does nothing if finish already ran; otherwise every waiting caller receives this error.
  ~RoundEnd() { finish(fail("the update check ended without an answer")); }
  void finish(const CheckResult& outcome) {
    if (!std::exchange(finished_, true)) pending_->check.finish(outcome);
  }

 private:
  std::shared_ptr<PendingUpdate> pending_;
  bool finished_ = false;
};

void check_once(const shell::App& app, const Services& services, PendingUpdate* pending, CheckDone done) {
  auto settings = updater_for_app(app, services.build);
  // A missing key or endpoint answers done at once; otherwise updater::check answers later.
  if (!settings) return done(fail(settings.error()));
  shell::updater::check(*settings, services.fetch, [pending, done = std::move(done)](CheckOutcome outcome) {
    done(stage_check_outcome(pending, std::move(outcome)));
  });
}

}  // namespace

void run_update_check(const shell::App& app, const Services& services, CheckDone done) {
  auto pending = pending_of(app);
  // Without the state each call checks on its own, and nothing is staged.
  if (!pending) return check_once(app, services, nullptr, std::move(done));
  // Joiners return here; their callbacks run when the starting caller's round finishes.
  if (!pending->check.join(std::move(done))) return;
  // The outcome is staged before the round ends, so a check that starts
  // afterwards can only stage a later one.
  auto round = std::make_shared<RoundEnd>(pending);
  // The RoundEnd lives as long as this callback; if the check drops the callback uncalled, its
  // destructor ends the round with an error.
  check_once(app, services, pending.get(), [round](CheckResult outcome) { round->finish(outcome); });
}

void check_for_update(shell::App app, shell::CommandCall call, const Services& services) {
  auto responder = call.responder;
  run_update_check(app, services, [responder](Result<std::optional<UpdateInfo>> result) {
    if (!result) return reject(responder, result.error());
    responder(shell::Reply::success(update_check_reply_to_json(*result)));
  });
}

void install_update(shell::App app, shell::CommandCall call, const Services& services) {
  auto responder = call.responder;
  auto state = shell::command_state_arg<PendingUpdate>(app, pending_update_type_name, install_command, "state");
  // A missing or unusable "state" argument rejects the call.
  if (!state) return reject(responder, state.error());
  std::shared_ptr<PendingUpdate> pending = *state;

  auto staged = take_staged(*pending);
  if (!staged) return reject(responder, staged.error());
  // A record staged by an earlier check is installed at once, without checking again.
  if (*staged) return install_record(app, pending, std::move(**staged), responder, services);

  run_update_check(app, services, [app, pending, responder, services](Result<std::optional<UpdateInfo>> checked) {
    if (!checked) return reject(responder, checked.error());
    // Another task may have taken the fresh record meanwhile: then there is nothing to install.
    auto again = take_staged(*pending);
    if (!again) return reject(responder, again.error());
    // A check that found nothing rejects the call with up_to_date_text.
    if (!*again) return reject(responder, std::string(up_to_date_text));
    install_record(app, pending, std::move(**again), responder, services);
  });
}

void register_commands(shell::CommandTable& table, Services services) {
  // One shared copy of Services serves both commands and every call.
  auto shared = std::make_shared<const Services>(std::move(services));
  table.add_task(std::string(check_command),
                 [shared](shell::App app, shell::CommandCall call) { check_for_update(app, std::move(call), *shared); });
  table.add_task(std::string(install_command),
                 [shared](shell::App app, shell::CommandCall call) { install_update(app, std::move(call), *shared); });
}

void register_commands(shell::CommandTable& table) { register_commands(table, default_services()); }

void poll_once(const shell::App& app, const Services& services) {
  // block_on waits on the poller thread for the check's callback; its own failure is folded into
  // the same Result on the next line.
  auto result = shell::runtime::block_on<Result<std::optional<UpdateInfo>>>(
      [&app, &services](shell::runtime::Completion<Result<std::optional<UpdateInfo>>> done) {
        run_update_check(app, services, done);
      });
  Result<std::optional<UpdateInfo>> outcome = result ? std::move(*result) : fail(result.error());
  if (!outcome) return report_check_failure(outcome.error());
  // Only a found update reaches the page; "no update" stays silent, and the emit's result is
  // ignored.
  if (*outcome) (void)app.emit_to(web_app::main_window_label, update_event, update_info_to_json(**outcome));
}

void run_on_schedule(const std::function<void()>& pass, const Sleeper& sleep) {
  // The pause follows the end of each pass, whatever its outcome.
  do {
    try {
      pass();
    } catch (const std::exception& e) {
      report_check_failure(e.what());
    } catch (...) {
      report_check_failure("an unknown error");
    }
  } while (sleep(poll_interval));
}

void update_poll_loop(shell::App app, const Services& services, const Sleeper& sleep) {
  run_on_schedule([&] { poll_once(app, services); }, sleep);
}

void spawn_update_poller(const shell::App& app) {
  try {
    // The app and the Services are captured by value and the thread is detached, so it runs on its
    // own until the process ends.
    std::thread([app, services = default_services()] {
      try {
        // Leftover staging folders are cleared once, before the first check.
        if (!services.temp_root.empty()) shell::platform::remove_stale_staging_folders(services.temp_root);
      } catch (...) {
        // Leftovers stay until a later start; the checks go on.
      }
      try {
        update_poll_loop(app, services, [](std::chrono::seconds pause) {
          std::this_thread::sleep_for(pause);
          // Always true, so this schedule never ends by itself.
          return true;
        });
      } catch (...) {
        // Each pass is caught on its own: only the schedule itself failing (no memory for it) ends up here.
        report_check_failure("the background checks have stopped");
      }
    }).detach();
  } catch (const std::system_error& e) {
    // Failing to create the poller thread ends the program through shell::fatal with the OS error
    // text.
    shell::fatal("failed to spawn thread: " + shell::platform::os_error(e.code().value()));
  }
}

}  // namespace dovra_derez::updates
