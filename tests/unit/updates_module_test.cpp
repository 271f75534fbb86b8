/*
 * Tests the updates module end to end without a real network or installer. A fixture builds an app
 * with the updater's public key and a main window, fills Services with a fake fetch, a recording
 * installer starter, fixed relaunch arguments and a temporary root, and registers the commands
 * into a table. Tests send check_for_update and install_update as the page would. They then
 * inspect the reply, the shared staged record, the URLs requested, the installer starts, the
 * events, stderr and the exit code. Further tests cover the background pass, the poll loop and the
 * schedule, and the exit taken when the poller thread cannot start.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "support/test_shell.h"
#include "updater_test_support.h"
#include "shell/core/runtime.h"
#include "updates.h"

namespace {

using namespace dovra_derez::updates;
using namespace std::chrono_literals;
using shell::testing::backend;
using updater_test::MinisignKey;
using updater_test::TempDir;

// The endpoint the fixture's build settings name. Every check asks this address first.
const std::string manifest_url = "https://desktop.dovra.example/latest.json";

// Builds a flat manifest with one package URL and a placeholder signature, which check_for_update
// accepts in the tests below. The notes key is left out when none are given, so the reply reports
// notes as null.
std::string manifest(const std::string& version, const char* notes = nullptr) {
  shell::Json m = {{"version", version}, {"url", "https://cdn.dovra.example/" + version + ".zip"}, {"signature", "x"}};
  if (notes) m["notes"] = notes;
  return m.dump();
}

// The network: answers by URL in the order given, the last one repeating; an
// answer can be held back until released.
class FakeNetwork {
 public:
  // A default hold future is invalid, so the answer goes out at once. A held answer waits until
  // its promise is set.
  struct Answer {
    long status = 200;
    std::string body;
    std::shared_future<void> hold;
  };
  // Answers queue per URL in the order given, so repeated calls script a sequence of replies.
  void answer(const std::string& url, long status, std::string body, std::shared_future<void> hold = {}) {
    std::lock_guard lock(mutex_);
    answers_[url].push_back(Answer{status, std::move(body), std::move(hold)});
  }
  // Returns a copy taken under the lock, so tests can read it while fetches run on other threads.
  std::vector<std::string> requested() {
    std::lock_guard lock(mutex_);
    return requested_;
  }
  // Answers from a thread of its own, as the network thread would; the reply
  // reaches the caller on a runtime worker.
  shell::updater::Fetch fetch() {
    // Records the URL, then moves the next queued answer into last_. Once the queue is drained,
    // that final answer repeats. A URL that was never answered has no last_ entry and fails as an
    // unreachable server.
    return [this](shell::http::Request r, shell::http::Done done) {
      std::optional<Answer> a;
      {
        std::lock_guard lock(mutex_);
        requested_.push_back(r.url);
        auto& queue = answers_[r.url];
        if (!queue.empty()) {
          last_[r.url] = queue.front();
          queue.erase(queue.begin());
        }
        if (auto it = last_.find(r.url); it != last_.end()) a = it->second;
      }
      // A detached thread waits on any hold, so a held answer blocks neither the caller nor the
      // runtime. The reply is then handed to a runtime worker, as a real network reply would be.
      std::thread([a, url = r.url, done = std::move(done)] {
        if (a && a->hold.valid()) a->hold.wait();
        shell::runtime::spawn([a, url, done] {
          if (!a) return done(shell::fail("error sending request for url (" + url + "): Couldn't connect to server"));
          done(shell::http::Response{a->status, a->body});
        });
      }).detach();
    };
  }

 private:
  // Guards the three containers below, because fetch runs on runtime threads while tests read
  // requested() from the test thread.
  std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  // The answer most recently taken off each URL's queue. It is reused when the queue is empty.
  std::map<std::string, Answer> last_;
  std::vector<std::string> requested_;
};

// What one installer start received: the file path, the relaunch arguments and the file's bytes.
// The bytes are read at start time, because the staging folder can be removed later.
struct Started {
  std::string program;
  std::vector<std::string> args;
  std::string bytes;
};

class Updates : public ::testing::Test {
 protected:
  // The config and the package both carry version 1.0.3, so any manifest version above it counts
  // as newer.
  void SetUp() override {
    shell::Context context;
    context.config.product_name = "dovra.derez";
    context.config.version = "1.0.3";
    context.config.identifier = "derez.dovra.app";
    // The updater's public key is the shared test key, so packages signed with key() verify.
    context.config.plugins["updater"] = {{"pubkey", key().pubkey()}};
    context.package.version = shell::Version{1, 0, 3, "", ""};
    // The app manages the same PendingUpdate the test holds, under pending_update_type_name.
    // Commands therefore stage into the record that staged_version reads.
    app.emplace(shell::testing::make_app(
        [this](shell::Builder& b) { b.manage(pending, std::string(pending_update_type_name)); }, std::move(context)));
    // A main window must exist: commands are sent from its webview and update events target it.
    shell::WindowDescription main;
    main.label = "main";
    (void)app->create_window(main);

    // No extra CA file is set.
    services.build = BuildSettings{manifest_url, ""};
    services.fetch = network.fetch();
    // Records every start under started_mutex. If start_error is set, the start is reported as
    // refused, while the attempt is still recorded.
    services.start_installer = [this](const shell::platform::InstallerLaunch& launch) -> shell::Status {
      std::lock_guard lock(started_mutex);
      started.push_back(Started{launch.file.string(), launch.relaunch_args, updater_test::read_file(launch.file)});
      if (start_error) return shell::fail(*start_error);
      return {};
    };
    services.relaunch_args = [] { return std::vector<std::string>{"--minimized", "two words"}; };
    // Staging happens under the test's TempDir, so tests can count staging folders and check that
    // failures leave nothing behind.
    services.temp_root = temp.path();
    // The commands capture what services holds at this moment. A later change to services takes
    // effect only after reregister.
    register_commands(table, services);
  }

  // The commands again, with what `services` holds now.
  void reregister() {
    // The new table is filled fully before it replaces the old one.
    shell::CommandTable t;
    register_commands(t, services);
    table = std::move(t);
  }

  // One key for the whole test run, so the configured public key and every signature made with
  // sign agree in each fixture.
  static MinisignKey& key() {
    static MinisignKey k;
    return k;
  }

  // Sends a command as the page in "main" would; its reply, once it comes.
  std::shared_future<shell::Reply> send(const std::string& name) {
    // The responder owns the promise. If a command ends without replying, the promise is destroyed
    // unset, and the future then holds a broken-promise error that answered() detects.
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    auto future = promise->get_future().share();
    // Commands receive an empty argument object and come from the main webview.
    shell::CommandCall call{name, shell::Json::object(), shell::Webview(app->inner(), "main"),
                            shell::Responder([promise](shell::Reply r) { promise->set_value(r); })};
    // dispatch must accept the name; a false result means the command is not registered.
    EXPECT_TRUE(table.dispatch(call));
    return future;
  }

  // Sends a command and waits for its reply.
  std::optional<shell::Reply> invoke(const std::string& name) {
    auto future = send(name);
    // An empty result means no reply arrived within the test's patience.
    if (future.wait_for(shell::testing::patience) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Whether a reply came (a command that ends without one drops its responder).
  static bool answered(const std::shared_future<shell::Reply>& reply) {
    // A zero wait means only replies already delivered count. A dropped responder makes get throw
    // future_error, which counts as unanswered.
    if (reply.wait_for(0s) != std::future_status::ready) return false;
    try {
      (void)reply.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }

  std::optional<std::string> staged_version() {
    // with() runs the lambda under the record's lock. An empty outer result fails the test; the
    // inner value is the staged version, or none.
    auto v = pending->with([](std::optional<UpdateRecord>& r) { return r ? std::optional(r->version) : std::nullopt; });
    EXPECT_TRUE(v);
    return v ? *v : std::nullopt;
  }

  // Serves a manifest whose package entry sits under the linux-x86_64 platform key, plus the
  // package bytes at the entry's URL.
  void serve_package(const std::string& version, const std::string& package, const std::string& signature) {
    shell::Json m = {{"version", version},
                     {"platforms",
                      {{"linux-x86_64", {{"url", "https://cdn.dovra.example/pkg.zip"}, {"signature", signature}}}}}};
    network.answer(manifest_url, 200, m.dump());
    network.answer("https://cdn.dovra.example/pkg.zip", 200, package);
  }

  bool wait_for_exit() {
    // The test backend sets exit_code when the app exits. Install does this after a successful
    // start.
    return shell::testing::wait_until([] { return backend().exit_code.has_value(); });
  }

  std::vector<Started> starts() {
    std::lock_guard lock(started_mutex);
    return started;
  }

  TempDir temp;
  FakeNetwork network;
  // Shared between the app state and the test, so both see one record.
  std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
  std::optional<shell::App> app;
  Services services;
  shell::CommandTable table;
  std::mutex started_mutex;
  std::vector<Started> started;
  // When set, the start hook reports this text as a refused start.
  std::optional<std::string> start_error;
};

// The length is passed explicitly so the embedded zero byte stays part of the installer's bytes.
const std::string exe = std::string("MZ\x90\x00", 4) + "installer";
// A package holding one file, setup.exe, whose bytes are exe.
std::string zip_with_installer() { return updater_test::make_zip({{updater_test::ZipEntry::file, "setup.exe", exe}}); }

// The key order is fixed. Missing notes serialise as null, and a check that offers nothing
// serialises as a bare null.
TEST(UpdateInfoJson, FixedKeysInOrderNotesNullWhenAbsent) {
  EXPECT_EQ(update_info_to_json(UpdateInfo{"1.2.0", "1.0.3", std::nullopt}).dump(),
            R"({"version":"1.2.0","currentVersion":"1.0.3","notes":null})");
  EXPECT_EQ(update_info_to_json(UpdateInfo{"1.2.0-rc.1", "1.0.3", "Line\n\"quoted\""}).dump(),
            R"({"version":"1.2.0-rc.1","currentVersion":"1.0.3","notes":"Line\n\"quoted\""})");
  EXPECT_EQ(update_check_reply_to_json(std::nullopt).dump(), "null");
}

// The public key comes from the plugin config, the current version from the package, and the user
// agent is the product name, a slash and the version. The endpoint list holds just the build
// setting, and an overridden manifest limit is carried through.
TEST_F(Updates, CheckerSettingsComeFromTheApplication) {
  auto s = updater_for_app(*app, services.build);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->pubkey, key().pubkey());
  EXPECT_EQ(s->current_version.to_string(), "1.0.3");
  EXPECT_EQ(s->user_agent, "dovra.derez/1.0.3");
  EXPECT_EQ(s->endpoints, std::vector<std::string>{manifest_url});
  auto small = services.build;
  small.limits.manifest_bytes = 1000;
  EXPECT_EQ(updater_for_app(*app, small)->limits.manifest_bytes, 1000u);

  // A plain http endpoint is refused with the text below, rather than producing a checker.
  auto insecure = updater_for_app(*app, BuildSettings{"http://desktop.dovra.example/latest.json", ""});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(), "The configured updater endpoint must use a secure protocol like `https`.");
  // The release client's compiled-in address is https on the reserved .example domain.
  auto release = compiled_in_settings();
  EXPECT_TRUE(release.endpoint.starts_with("https://")) << release.endpoint;
  EXPECT_TRUE(release.endpoint.ends_with(".example/latest.json")) << release.endpoint;
  EXPECT_EQ(release.extra_ca_file, "");
  // The release client's checker runs under the release limits.
  auto checker = updater_for_app(*app, release);
  ASSERT_TRUE(checker) << checker.error();
  EXPECT_EQ(checker->limits, shell::updater::release_limits);
}

// The sequence matters. A newer version stages and replies with its info. A 500 fails and leaves
// 1.2.0 staged. The same version replies null and clears the record. After 1.3.0 is staged, a 204
// also replies null and clears it.
TEST_F(Updates, CheckStagesOnSuccessOnlyAndRepliesTheInfo) {
  network.answer(manifest_url, 200, manifest("1.2.0", "Fixes"));
  auto r = invoke("check_for_update");
  ASSERT_TRUE(r && r->ok) << (r ? r->value.dump() : "no reply");
  EXPECT_EQ(r->value.dump(), R"({"version":"1.2.0","currentVersion":"1.0.3","notes":"Fixes"})");
  EXPECT_EQ(staged_version(), "1.2.0");

  network.answer(manifest_url, 500, "");  // a failure keeps what is staged
  r = invoke("check_for_update");
  ASSERT_TRUE(r && !r->ok);
  EXPECT_EQ(r->value, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(staged_version(), "1.2.0");

  network.answer(manifest_url, 200, manifest("1.0.3"));  // not newer: answer null and clear
  r = invoke("check_for_update");
  ASSERT_TRUE(r && r->ok);
  EXPECT_TRUE(r->value.is_null());
  EXPECT_EQ(staged_version(), std::nullopt);

  network.answer(manifest_url, 200, manifest("1.3.0"));
  ASSERT_TRUE(invoke("check_for_update")->ok);
  network.answer(manifest_url, 204, "");
  r = invoke("check_for_update");
  ASSERT_TRUE(r && r->ok);
  EXPECT_TRUE(r->value.is_null());
  EXPECT_EQ(staged_version(), std::nullopt);
}

// The first answer, 1.1.0, is held and 1.2.0 is queued behind it. A background pass starts one
// request, and 50 page checks arrive while it is held. All of them must wait for that request and
// receive 1.1.0. Only the background pass announces an event. The next check then sends a new
// request and receives 1.2.0.
TEST_F(Updates, ChecksThatStartWhileOneIsInFlightShareItsRequestAndOutcome) {
  std::promise<void> release;
  network.answer(manifest_url, 200, manifest("1.1.0"), release.get_future().share());
  network.answer(manifest_url, 200, manifest("1.2.0"));
  shell::testing::listen(*app, "main", std::string(update_event));
  // The background check starts a request; the page's checks come while it is in flight.
  auto background = std::async(std::launch::async, [&] { poll_once(*app, services); });
  while (network.requested().empty()) std::this_thread::sleep_for(1ms);
  constexpr size_t page_checks = 50;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<CheckResult> outcomes;
  for (size_t i = 0; i < page_checks; ++i)
    run_update_check(*app, services, [&](CheckResult r) {
      std::lock_guard lock(mutex);
      outcomes.push_back(std::move(r));
      cv.notify_all();
    });
  // Nothing is staged while the shared answer is still held.
  EXPECT_EQ(staged_version(), std::nullopt);

  release.set_value();
  background.get();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, shell::testing::patience, [&] { return outcomes.size() == page_checks; }));
  }
  for (const auto& outcome : outcomes) {
    // The outer check is success; the inner check is that an offer came back.
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_EQ((*outcome)->version, "1.1.0");
  }
  // Fifty and one callers led to a single request.
  EXPECT_EQ(network.requested().size(), 1u) << "every check that started meanwhile waited for the one request";
  auto events = backend().events_named(std::string(update_event));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["version"], "1.1.0");
  EXPECT_EQ(staged_version(), "1.1.0");

  // Once answered, the next check asks again.
  ASSERT_TRUE(invoke("check_for_update")->ok);
  EXPECT_EQ(network.requested().size(), 2u);
  EXPECT_EQ(staged_version(), "1.2.0");
}

TEST_F(Updates, ACheckWhoseRequestIsDroppedStillEndsItsRound) {
  // This fetch discards its callback without calling it.
  services.fetch = [](shell::http::Request, shell::http::Done) {};  // never calls back
  reregister();
  auto r = invoke("check_for_update");
  ASSERT_TRUE(r && !r->ok);
  // Dropping the callback ends the check with this error rather than leaving it waiting.
  EXPECT_EQ(r->value, "the update check ended without an answer");

  // The fetch is swapped back, and reregister is needed because the table captured the old
  // services.
  services.fetch = network.fetch();
  reregister();
  network.answer(manifest_url, 204, "");
  r = invoke("check_for_update");
  // If the dropped round were still open, this check would join it and never be answered.
  ASSERT_TRUE(r && r->ok) << "a round left open would hold this check for good";
  EXPECT_TRUE(r->value.is_null());
}

// An exception thrown inside with() leaves the record's lock poisoned. Both commands then reject
// with the poison text before any network step, even though a valid manifest is served, and
// nothing starts.
TEST_F(Updates, PoisonedStateRejectsBothCommands) {
  network.answer(manifest_url, 200, manifest("1.2.0"));
  try {
    (void)pending->with([](std::optional<UpdateRecord>&) -> int { throw std::runtime_error("boom"); });
  } catch (...) {
  }
  for (const char* command : {"check_for_update", "install_update"}) {
    auto r = invoke(command);
    ASSERT_TRUE(r && !r->ok) << command;
    EXPECT_EQ(r->value, "poisoned lock: another task failed inside") << command;
  }
  EXPECT_TRUE(starts().empty());
}

// A staged record is installed without fetching the manifest again; only the package is
// downloaded. The signature carries a trusted comment naming the version. The installer's bytes
// and relaunch arguments reach the start hook, the app exits with 0 without replying, and the
// record is consumed.
TEST_F(Updates, InstallOfAStagedRecordDownloadsVerifiesStartsAndExits) {
  auto zip = zip_with_installer();
  serve_package("1.2.0", zip, key().sign(zip, "timestamp:1\tversion:1.2.0"));
  ASSERT_TRUE(invoke("check_for_update")->ok);
  auto before = network.requested().size();

  auto reply = send("install_update");
  ASSERT_TRUE(wait_for_exit());
  EXPECT_FALSE(answered(reply)) << "no reply once the installer started";
  EXPECT_EQ(backend().exit_code, 0);
  auto requested = network.requested();
  ASSERT_EQ(requested.size(), before + 1);
  EXPECT_EQ(requested.back(), "https://cdn.dovra.example/pkg.zip");  // no second manifest request
  auto s = starts();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].bytes, exe);
  EXPECT_EQ(s[0].args, (std::vector<std::string>{"--minimized", "two words"}));
  EXPECT_EQ(staged_version(), std::nullopt);
}

// With no record, install runs a check first, so exactly two requests go out: the manifest, then
// the package.
TEST_F(Updates, InstallWithNothingStagedChecksFirst) {
  auto zip = zip_with_installer();
  serve_package("1.2.0", zip, key().sign(zip));
  auto reply = send("install_update");
  ASSERT_TRUE(wait_for_exit());
  EXPECT_FALSE(answered(reply));
  EXPECT_EQ(network.requested(), (std::vector<std::string>{manifest_url, "https://cdn.dovra.example/pkg.zip"}));
  EXPECT_EQ(starts().size(), 1u);
}

// A 204 and a same-version manifest both end in the up-to-date error after exactly one request. A
// new FakeNetwork each time keeps the queued answers from carrying over.
TEST_F(Updates, InstallWithoutAnOfferIsUpToDate) {
  for (auto [status, body] : {std::pair{204L, std::string()}, std::pair{200L, manifest("1.0.3")}}) {
    FakeNetwork fresh;
    services.fetch = fresh.fetch();
    reregister();
    fresh.answer(manifest_url, status, body);
    auto r = invoke("install_update");
    ASSERT_TRUE(r && !r->ok);
    EXPECT_EQ(r->value, "dovra.derez is up to date");
    EXPECT_EQ(fresh.requested().size(), 1u);
    EXPECT_EQ(staged_version(), std::nullopt);
  }
  // A 404 on the manifest yields the fetch error, not the up-to-date text, and nothing starts.
  network.answer(manifest_url, 404, "");
  services.fetch = network.fetch();
  reregister();
  auto r = invoke("install_update");
  ASSERT_TRUE(r && !r->ok);
  EXPECT_EQ(r->value, "Could not fetch a valid release JSON from the remote");
  EXPECT_TRUE(starts().empty());
}

TEST_F(Updates, FailedInstallsRejectStartNothingAndConsumeTheRecord) {
  auto zip = zip_with_installer();
  auto tampered = zip;
  // Flips one bit of a middle byte, while the signature still covers the original package.
  tampered[tampered.size() / 2] ^= 0x20;
  MinisignKey other;
  struct Case {
    const char* what;
    long download_status;
    std::string served, signature;
    std::string expected;
  } cases[] = {
      {"download 404", 404, zip, key().sign(zip), "`Download request failed with status: 404 Not Found`"},
      {"other key", 200, zip, other.sign(zip), "The signature was created with a different key than the one provided"},
      {"tampered", 200, tampered, key().sign(zip), "The signature verification failed"},
      {"no installer inside", 200, updater_test::make_zip({{updater_test::ZipEntry::file, "a.txt", "a"}}), "",
       "binary for the current target not found in the archive"},
      {"not a package", 200, "plain text", "", "invalid updater binary format"},
  };
  for (auto& c : cases) {
    // An empty signature means the served bytes are signed with the trusted key, so those cases
    // fail on content rather than on the signature.
    if (c.signature.empty()) c.signature = key().sign(c.served);
    FakeNetwork fresh;
    services.fetch = fresh.fetch();
    reregister();
    shell::Json m = {{"version", "1.2.0"}, {"url", "https://cdn.dovra.example/pkg.zip"}, {"signature", c.signature}};
    fresh.answer(manifest_url, 200, m.dump());
    fresh.answer("https://cdn.dovra.example/pkg.zip", c.download_status, c.served);
    ASSERT_TRUE(invoke("check_for_update")->ok) << c.what;
    auto r = invoke("install_update");
    ASSERT_TRUE(r && !r->ok) << c.what;
    EXPECT_EQ(r->value, c.expected) << c.what;
    // Every failed install still consumes the record, so the next install checks again.
    EXPECT_EQ(staged_version(), std::nullopt) << c.what;
  }
  EXPECT_TRUE(starts().empty());
  // Every failure removes its staging folder and the app keeps running.
  EXPECT_TRUE(updater_test::fs::is_empty(temp.path()));
  EXPECT_FALSE(backend().exit_code);
}

// Counts the entries directly under the folder. The tests expect one entry per staged install.
size_t staging_folders_in(const updater_test::fs::path& folder) {
  auto it = updater_test::fs::directory_iterator(folder);
  return std::distance(it, updater_test::fs::directory_iterator());
}

// The package download is held, so several installs download at once. The first one only starts
// after a second staging folder exists. One install takes the staged record. The other four share
// one check, which stages a record that exactly one of them takes. Every install that downloads
// either starts or is abandoned without replying, and the rest reply that the app is up to date.
TEST_F(Updates, ConcurrentInstallsStartOneInstallerAndAbandonTheRest) {
  auto zip = zip_with_installer();
  std::promise<void> release;
  shell::Json m = {{"version", "1.2.0"}, {"url", "https://cdn.dovra.example/pkg.zip"}, {"signature", key().sign(zip)}};
  network.answer(manifest_url, 200, m.dump());
  network.answer("https://cdn.dovra.example/pkg.zip", 200, zip, release.get_future().share());
  ASSERT_TRUE(invoke("check_for_update")->ok);
  // The first start waits until a second installer is staged too, so both
  // reach the start together.
  services.start_installer = [this](const shell::platform::InstallerLaunch& launch) -> shell::Status {
    // Waiting here forces the start and a second staged installer to overlap.
    shell::testing::wait_until([&] { return staging_folders_in(temp.path()) >= 2; });
    std::lock_guard lock(started_mutex);
    started.push_back(Started{launch.file.string(), launch.relaunch_args, ""});
    return {};
  };
  reregister();

  // One takes the staged record; the others share a check that stages another for one of them.
  std::vector<std::shared_future<shell::Reply>> calls;
  for (int i = 0; i < 5; ++i) calls.push_back(send("install_update"));
  auto downloads = [&] {
    auto r = network.requested();
    return std::count(r.begin(), r.end(), std::string("https://cdn.dovra.example/pkg.zip"));
  };
  // At least two held downloads must be out before release.
  shell::testing::wait_until([&] { return downloads() >= 2; });
  ASSERT_GE(downloads(), 2);
  release.set_value();

  ASSERT_TRUE(wait_for_exit());
  EXPECT_EQ(backend().exit_code, 0);
  // The started install and the abandoned ones send no reply; the others answer.
  auto replies = [&] { return std::count_if(calls.begin(), calls.end(), answered); };
  // Replies arrive on runtime workers, so this waits until the count settles at the installs that
  // did not download.
  EXPECT_TRUE(shell::testing::wait_until([&] { return replies() == 5 - downloads(); }));
  // The abandoned installer's folder goes; the started one's stays, it runs from there.
  shell::testing::wait_until([&] { return staging_folders_in(temp.path()) <= 1; });
  EXPECT_EQ(staging_folders_in(temp.path()), 1u);
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_EQ(replies(), 5 - downloads()) << "the started install and the abandoned ones send no reply";
  for (auto& c : calls) {
    if (!answered(c)) continue;
    const auto& reply = c.get();
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "dovra.derez is up to date");
  }
}

// A refused start is reported with the system's text. The start was attempted once, the package is
// removed, and the app does not exit.
TEST_F(Updates, AStartTheSystemRefusesIsReportedAndTheClientStays) {
  auto zip = zip_with_installer();
  serve_package("1.2.0", zip, key().sign(zip));
  start_error = "Permission denied (os error 13)";
  auto r = invoke("install_update");
  ASSERT_TRUE(r && !r->ok);
  EXPECT_EQ(r->value, "Permission denied (os error 13)");
  EXPECT_EQ(starts().size(), 1u);
  EXPECT_TRUE(updater_test::fs::is_empty(temp.path()));  // the unstarted package is gone
  EXPECT_FALSE(backend().exit_code);
}

// Three passes consume the answers in order. The update announces its info once to main. The 500
// writes one stderr line. The 204 says nothing but clears the record the first pass staged.
TEST_F(Updates, BackgroundPassAnnouncesOrReports) {
  shell::testing::listen(*app, "main", std::string(update_event));
  network.answer(manifest_url, 200, manifest("1.2.0"));
  network.answer(manifest_url, 500, "");
  network.answer(manifest_url, 204, "");

  ::testing::internal::CaptureStderr();
  poll_once(*app, services);  // update
  poll_once(*app, services);  // failure
  poll_once(*app, services);  // nothing
  std::string err = ::testing::internal::GetCapturedStderr();

  auto events = backend().events_named(std::string(update_event));
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].label, "main");
  EXPECT_EQ(events[0].payload.dump(), R"({"version":"1.2.0","currentVersion":"1.0.3","notes":null})");
  EXPECT_EQ(err, "Checking for an update failed: Could not fetch a valid release JSON from the remote\n");
  EXPECT_EQ(staged_version(), std::nullopt);  // the 204 cleared what the first pass staged
}

TEST_F(Updates, PollLoopChecksAtOnceThenPausesAfterEveryOutcome) {
  std::mutex m;
  std::vector<std::string> log;
  network.answer(manifest_url, 200, manifest("1.2.0"));
  network.answer(manifest_url, 500, "");
  // Wraps the fake fetch so every check is logged before it is forwarded.
  services.fetch = [&, inner = network.fetch()](shell::http::Request r, shell::http::Done done) {
    {
      std::lock_guard lock(m);
      log.push_back("check");
    }
    inner(std::move(r), std::move(done));
  };
  int pauses = 0;
  ::testing::internal::CaptureStderr();
  // The pause callback returns whether to continue. Here the third call returns false, which ends
  // the loop after three checks.
  update_poll_loop(*app, services, [&](std::chrono::seconds pause) {
    std::lock_guard lock(m);
    log.push_back("pause " + std::to_string(pause.count()));
    return ++pauses < 3;
  });
  std::string err = ::testing::internal::GetCapturedStderr();
  // The first check happens without a pause, and a 14400-second pause follows every outcome.
  EXPECT_EQ(log, (std::vector<std::string>{"check", "pause 14400", "check", "pause 14400", "check", "pause 14400"}));
  EXPECT_EQ(backend().events_named(std::string(update_event)).size(), 0u);  // nobody listens: lost, no error
  // The 500 repeats for checks two and three, giving two failure lines.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2);
}

// Only the first pass throws, yet the schedule carries on. Each pause appends to the log, so the
// third pause brings the log to 6 entries and the callback returns false. A std::exception is
// reported with its text; any other thrown value is reported as an unknown error.
TEST(UpdateSchedule, APassThatThrowsIsReportedInOneLineAndTheScheduleGoesOn) {
  struct Case {
    std::function<void()> fault;
    std::string line;
  } cases[] = {
      {[] { throw std::runtime_error("boom"); }, "Checking for an update failed: boom\n"},
      {[] { throw 42; }, "Checking for an update failed: an unknown error\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    ::testing::internal::CaptureStderr();
    run_on_schedule(
        [&] {
          log.push_back("pass");
          if (log.size() == 1) c.fault();
        },
        [&](std::chrono::seconds pause) {
          log.push_back("pause " + std::to_string(pause.count()));
          return log.size() < 6;
        });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(log, (std::vector<std::string>{"pass", "pause 14400", "pass", "pause 14400", "pass", "pause 14400"}));
  }
}

// The last setup step: a thread that cannot start ends start-up with 101 and
// the start failure's own text.
TEST(UpdatePollerDeathTest, AThreadThatCannotStartEnds101WithItsText) {
  // The threadsafe style re-runs the test binary for the child, so the child starts without the
  // parent's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child sets a default thread stack of 2 to the 46th power bytes, so creating the poller's
  // thread fails. spawn_update_poller must then exit with 101 and the error text. Reaching
  // _Exit(0) means it did not, and the test fails.
  EXPECT_EXIT(
      {
        auto app = shell::testing::make_app();
        // A default stack no address space can hold: every thread start fails.
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, size_t(1) << 46);
        pthread_setattr_default_np(&attr);
        spawn_update_poller(app);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(101), "^failed to spawn thread: Resource temporarily unavailable \\(os error 11\\)\n$");
}

}  // namespace
