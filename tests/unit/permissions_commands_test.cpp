// The four permission and notification commands on the recording test shell,
// over an in-memory registry and a recording settings opener.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "permissions.h"
#include "shell/core/runtime.h"
#include "support/permissions_memory_registry.h"
#include "support/test_shell.h"

namespace {

using namespace dovra_derez::permissions;
using dovra_derez::permissions::testing::dword;
using dovra_derez::permissions::testing::MemoryRegistry;
using dovra_derez::permissions::testing::sz;
using shell::Json;
using shell::platform::Hive;

// Hands the shared in-memory registry to each job.
class RegistryView final : public shell::platform::Registry {
 public:
  // Keeps a reference, so every view opened by a job reads the fixture's one registry and sees
  // values the test set between invocations.
  explicit RegistryView(MemoryRegistry& registry) : registry_(registry) {}
  std::unique_ptr<shell::platform::RegistryKey> open(Hive hive, const std::string& subkey) override {
    return registry_.open(hive, subkey);
  }

 private:
  MemoryRegistry& registry_;
};

class PermissionsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.emplace(shell::testing::make_app());
    Platform platform;
    // Called for each registry job, it counts calls made on a worker thread, which the tests
    // expect to stay zero, and throws while registry_fails_ is set so the job itself fails.
    platform.registry = [this]() -> std::unique_ptr<shell::platform::Registry> {
      jobs_on_worker_ += shell::runtime::on_worker() ? 1 : 0;
      if (registry_fails_) throw std::runtime_error("registry gone");
      return std::make_unique<RegistryView>(registry_);
    };
    // Records every URI it is handed, even when it then fails with open_error_.
    platform.open_settings_uri = [this](std::string_view uri) -> shell::Status {
      started_.emplace_back(uri);
      if (!open_error_.empty()) return shell::fail(open_error_);
      return {};
    };
    register_commands(table_, std::move(platform));
  }

  // Dispatches a command as if from the main window and returns its reply. The responder may run
  // on another thread, so the reply travels through a promise that a shared pointer in the
  // responder keeps alive, and the wait is bounded by the test shell's patience.
  shell::Reply invoke(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto reply = promise->get_future();
    shell::CommandCall call{name, std::move(args), shell::Webview(app_->inner(), "main"),
                            shell::Responder([promise](shell::Reply r) { promise->set_value(std::move(r)); })};
    EXPECT_TRUE(table_.dispatch(call)) << name;
    EXPECT_EQ(reply.wait_for(shell::testing::patience), std::future_status::ready) << name;
    return reply.get();
  }
  std::vector<shell::Notification> shown() {
    auto& backend = shell::testing::backend();
    // Taken under the backend's mutex, since notifications may be appended from another thread,
    // and copied out so callers hold no lock.
    std::lock_guard lock(backend.mutex);
    return backend.notifications;
  }

  std::optional<shell::App> app_;
  shell::CommandTable table_;
  MemoryRegistry registry_;
  // This and registry_fails_ are atomic because the registry factory reads or updates them from
  // whichever thread runs the job.
  std::atomic<int> jobs_on_worker_{0};
  std::atomic<bool> registry_fails_{false};
  std::vector<std::string> started_;
  std::string open_error_;
};

void expect_rejected(const shell::Reply& reply, const std::string& text) {
  EXPECT_FALSE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, Json(text));
}
void expect_value(const shell::Reply& reply, const Json& value) {
  EXPECT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, value);
}

TEST_F(PermissionsCommands, ShowNotificationArguments) {
  struct Case {
    const char* name;
    Json args;
    std::optional<std::string> rejection;  // nothing: shown
  };
  // A null tag is accepted like an absent one, and with both title and body wrong only title is
  // named. The argument error text names the key and the command.
  const std::vector<Case> cases = {
      {"empty texts", {{"title", ""}, {"body", ""}}, std::nullopt},
      {"tag null", {{"title", "t"}, {"body", "b"}, {"tag", nullptr}}, std::nullopt},
      {"tag text", {{"title", "t"}, {"body", "b"}, {"tag", "call-1"}}, std::nullopt},
      {"body missing",
       {{"title", "t"}},
       "invalid args `body` for command `show_notification`: command show_notification missing required key body"},
      {"title missing and body a number",
       {{"body", 1}},
       "invalid args `title` for command `show_notification`: command show_notification missing required key title"},
      {"tag a number",
       {{"title", "t"}, {"body", "b"}, {"tag", 5}},
       "invalid args `tag` for command `show_notification`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    // Notifications pile up in the shared backend across cases, so each case compares against the
    // count before it.
    const size_t before = shown().size();
    const auto reply = invoke("show_notification", c.args);
    if (c.rejection) {
      expect_rejected(reply, *c.rejection);
      EXPECT_EQ(shown().size(), before) << c.name;
    } else {
      expect_value(reply, nullptr);
      ASSERT_EQ(shown().size(), before + 1) << c.name;
      EXPECT_EQ(shown().back().title, c.args["title"].get<std::string>()) << c.name;
      EXPECT_EQ(shown().back().body, c.args["body"].get<std::string>()) << c.name;
    }
  }
}

TEST_F(PermissionsCommands, ShowNotificationPassesTheFacilityError) {
  // The key has no label after its space, and the failure text reaches the page unchanged.
  shell::testing::backend().failures["show_notification "] = "cannot start thread";
  expect_rejected(invoke("show_notification", {{"title", "t"}, {"body", "b"}}), "cannot start thread");
}

TEST_F(PermissionsCommands, RequestPermissionReadsTheRegistryOffTheWorkers) {
  // A DWORD 0 for Enabled under the per-application subkey turns notifications off, while the
  // microphone, with nothing set, is allowed until its consent Value reads Deny.
  registry_.set(Hive::current_user, std::string(notification_settings_key) + "\\derez.dovra.app", "Enabled",
                dword(0));
  expect_value(invoke("request_permission", {{"kind", "notifications"}}), false);
  expect_value(invoke("request_permission", {{"kind", "microphone"}}), true);
  registry_.set(Hive::current_user, consent_store_microphone_key, "Value", sz(u"Deny"));
  expect_value(invoke("request_permission", {{"kind", "microphone"}}), false);
  EXPECT_EQ(jobs_on_worker_, 0);

  // Kind names are matched exactly: a capital letter, an empty string and camera are all unknown
  // here.
  for (const std::string kind : {"camera", "Microphone", ""})
    expect_rejected(invoke("request_permission", {{"kind", kind}}), "unknown permission: " + kind);
  expect_rejected(invoke("request_permission", {{"kind", nullptr}}),
                  "invalid args `kind` for command `request_permission`: invalid type: null, expected a string");
}

TEST_F(PermissionsCommands, RequestPermissionRejectsAFailedJob) {
  registry_fails_ = true;
  // The job's exception becomes a rejection, and only the start and end of its text are fixed, so
  // only those are checked.
  const auto reply = invoke("request_permission", {{"kind", "microphone"}});
  ASSERT_FALSE(reply.ok);
  const std::string text = reply.value.get<std::string>();
  EXPECT_TRUE(text.starts_with("task ")) << text;
  EXPECT_TRUE(text.ends_with(" panicked with message \"registry gone\"")) << text;
}

TEST_F(PermissionsCommands, PermissionStatus) {
  const auto nothing = invoke("permission_status");
  ASSERT_TRUE(nothing.ok);
  // With an empty registry both read as granted.
  EXPECT_EQ(nothing.value.dump(), R"({"microphone":"granted","notifications":"granted"})");

  registry_.set(Hive::current_user, push_notifications_key, "ToastEnabled", dword(0));
  // The machine-wide hive counts too, and the consent value is compared without regard to case.
  registry_.set(Hive::local_machine, consent_store_microphone_key, "Value", sz(u"DENY"));
  EXPECT_EQ(invoke("permission_status").value.dump(), R"({"microphone":"denied","notifications":"denied"})");
  EXPECT_EQ(jobs_on_worker_, 0);

  // Unlike request_permission, a failed read here still resolves, reporting unknown for both.
  registry_fails_ = true;
  const auto failed = invoke("permission_status");
  ASSERT_TRUE(failed.ok);
  EXPECT_EQ(failed.value.dump(), R"({"microphone":"unknown","notifications":"unknown"})");
}

TEST_F(PermissionsCommands, OpenPermissionSettings) {
  expect_value(invoke("open_permission_settings", {{"kind", "notifications"}}), nullptr);
  expect_value(invoke("open_permission_settings", {{"kind", "microphone"}}), nullptr);
  // Each kind opens its own settings URI, in call order.
  EXPECT_EQ(started_, (std::vector<std::string>{"ms-settings:notifications", "ms-settings:privacy-microphone"}));

  started_.clear();
  expect_rejected(invoke("open_permission_settings", {{"kind", ""}}), "unknown permission: ");
  expect_rejected(invoke("open_permission_settings", Json::object()),
                  "invalid args `kind` for command `open_permission_settings`: command open_permission_settings "
                  "missing required key kind");
  // Rejected arguments never reach the opener.
  EXPECT_TRUE(started_.empty());

  open_error_ = "No such file or directory";
  // The opener's error text is passed through unchanged.
  expect_rejected(invoke("open_permission_settings", {{"kind", "microphone"}}), "No such file or directory");
}

}  // namespace
