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

std::shared_ptr<PendingUpdate> pending_of(const shell::App& app) { return app.state<PendingUpdate>(); }

// Takes the staged record out, leaving nothing behind.
Result<std::optional<UpdateRecord>> take_staged(PendingUpdate& pending) {
  return pending.with([](std::optional<UpdateRecord>& value) {
    std::optional<UpdateRecord> taken = std::move(value);
    value.reset();
    return taken;
  });
}

void install_record(const shell::App& app, UpdateRecord record, shell::Responder responder, const Services& services) {
  auto record_ptr = std::make_shared<const UpdateRecord>(std::move(record));
  shell::updater::download(*record_ptr, services.fetch, [app, record_ptr, responder, services](Result<std::string> bytes) {
    if (!bytes) return responder(shell::command_error_from_text(bytes.error()));
    // Verifying and writing take a while with a large package: the blocking pool's work.
    auto package = std::make_shared<std::string>(std::move(*bytes));
    shell::runtime::spawn_blocking<Result<shell::updater::StagedInstaller>>(
        [record_ptr, package, services]() mutable {
          auto staged = shell::updater::stage_verified_installer(*record_ptr, *package, services.relaunch_args(),
                                                                 services.temp_root);
          std::string().swap(*package);  // the bytes are on disk or refused: not kept in memory
          return staged;
        },
        [app, responder, services](Result<Result<shell::updater::StagedInstaller>> staged) {
          if (!staged) return responder(shell::command_error_from_text(staged.error()));
          if (!*staged) return responder(shell::command_error_from_text(staged->error()));
          const auto& installer = **staged;
          if (auto started = services.start_installer(installer.launch); !started) {
            shell::platform::remove_folder(installer.folder);
            return responder(shell::command_error_from_text(started.error()));
          }
          // The installer runs on its own; the page's call is never answered.
          app.exit(0);
        });
  });
}

}  // namespace

UpdateInfo update_info_from_record(const UpdateRecord& record) {
  return UpdateInfo{record.version, record.current_version, record.notes};
}

shell::Json update_info_to_json(const UpdateInfo& info) {
  shell::Json json = shell::Json::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  json["notes"] = info.notes ? shell::Json(*info.notes) : shell::Json(nullptr);
  return json;
}

shell::Json update_check_reply_to_json(const std::optional<UpdateInfo>& info) {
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
  s.relaunch_args = [] {
    auto args = shell::process_arguments();
    if (!args.empty()) args.erase(args.begin());
    return args;
  };
  if (auto temp = shell::platform::user_temp_folder()) s.temp_root = *temp;
  return s;
}

Result<shell::updater::Settings> updater_for_app(const shell::App& app, const BuildSettings& build) {
  shell::updater::Settings settings;
  const auto* config = app.config().plugin_config("updater");
  if (!config || !config->is_object() || !config->contains("pubkey") || !(*config)["pubkey"].is_string())
    return fail("the updater facility has no public key configured");
  settings.pubkey = (*config)["pubkey"].get<std::string>();
  settings.current_version = app.package_info().version;
  std::string product = app.config().product_name.empty() ? std::string(context::product_name) : app.config().product_name;
  settings.user_agent = product + "/" + settings.current_version.to_string();
  settings.extra_ca_file = build.extra_ca_file;
  settings.target = shell::updater::build_target();
  settings.limits = build.limits;
  if (auto ok = shell::updater::set_endpoints(settings, {build.endpoint}); !ok) return fail(ok.error());
  return settings;
}

Result<std::optional<UpdateInfo>> stage_check_outcome(PendingUpdate* pending, CheckOutcome outcome) {
  if (!outcome) return fail(outcome.error());
  std::optional<UpdateInfo> info;
  if (*outcome) info = update_info_from_record(**outcome);
  if (!pending) return info;
  auto stored = pending->with([&](std::optional<UpdateRecord>& value) { value = std::move(*outcome); });
  if (!stored) return fail(stored.error());
  return info;
}

void run_update_check(const shell::App& app, const Services& services, CheckDone done) {
  auto settings = updater_for_app(app, services.build);
  if (!settings) return done(fail(settings.error()));
  shell::updater::check(*settings, services.fetch, [app, done = std::move(done)](CheckOutcome outcome) {
    done(stage_check_outcome(pending_of(app).get(), std::move(outcome)));
  });
}

void check_for_update(shell::App app, shell::CommandCall call, const Services& services) {
  auto responder = call.responder;
  run_update_check(app, services, [responder](Result<std::optional<UpdateInfo>> result) {
    if (!result) return responder(shell::command_error_from_text(result.error()));
    responder(shell::Reply::success(update_check_reply_to_json(*result)));
  });
}

void install_update(shell::App app, shell::CommandCall call, const Services& services) {
  auto responder = call.responder;
  auto state = shell::command_state_arg<PendingUpdate>(app, pending_update_type_name, install_command, "state");
  if (!state) return responder(shell::command_error_from_text(state.error()));
  std::shared_ptr<PendingUpdate> pending = *state;

  auto staged = take_staged(*pending);
  if (!staged) return responder(shell::command_error_from_text(staged.error()));
  if (*staged) return install_record(app, std::move(**staged), responder, services);

  run_update_check(app, services, [app, pending, responder, services](Result<std::optional<UpdateInfo>> checked) {
    if (!checked) return responder(shell::command_error_from_text(checked.error()));
    // Another task may have taken the fresh record meanwhile: then there is nothing to install.
    auto again = take_staged(*pending);
    if (!again) return responder(shell::command_error_from_text(again.error()));
    if (!*again) return responder(shell::command_error_from_text(std::string(up_to_date_text)));
    install_record(app, std::move(**again), responder, services);
  });
}

void register_commands(shell::CommandTable& table, Services services) {
  auto shared = std::make_shared<const Services>(std::move(services));
  table.add_task(std::string(check_command),
                 [shared](shell::App app, shell::CommandCall call) { check_for_update(app, std::move(call), *shared); });
  table.add_task(std::string(install_command),
                 [shared](shell::App app, shell::CommandCall call) { install_update(app, std::move(call), *shared); });
}

void register_commands(shell::CommandTable& table) { register_commands(table, default_services()); }

void poll_once(const shell::App& app, const Services& services) {
  auto result = shell::runtime::block_on<Result<std::optional<UpdateInfo>>>(
      [&app, &services](shell::runtime::Completion<Result<std::optional<UpdateInfo>>> done) {
        run_update_check(app, services, done);
      });
  Result<std::optional<UpdateInfo>> outcome = result ? std::move(*result) : fail(result.error());
  if (!outcome) {
    std::string line = "Checking for an update failed: " + outcome.error() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return;
  }
  if (*outcome) (void)app.emit_to(web_app::main_window_label, update_event, update_info_to_json(**outcome));
}

void update_poll_loop(shell::App app, const Services& services, const Sleeper& sleep) {
  // The pause follows the end of each check, whatever its outcome.
  do {
    poll_once(app, services);
  } while (sleep(poll_interval));
}

void spawn_update_poller(const shell::App& app) {
  try {
    std::thread([app, services = default_services()] {
      try {
        update_poll_loop(app, services, [](std::chrono::seconds pause) {
          std::this_thread::sleep_for(pause);
          return true;
        });
      } catch (...) {
        // A fatal error inside the loop ends this thread alone.
      }
    }).detach();
  } catch (const std::system_error& e) {
    shell::fatal("failed to spawn thread: " + shell::platform::os_error(e.code().value()));
  }
}

}  // namespace dovra_derez::updates
