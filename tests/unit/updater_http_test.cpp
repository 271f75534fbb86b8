// The HTTPS client against a local server whose certificate comes from a
// throwaway CA: trusted only when that CA is given as the extra CA file.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/updater/http.h"
#include "shell/core/runtime.h"
#include "support/patience.h"
#include "updater_test_support.h"

// environ is declared here so that posix_spawnp in SetUpTestSuite can pass the test process's own
// environment to the server.
extern char** environ;

namespace {

using namespace updater_test;

// One server process serves the whole suite. Its request log keeps growing from test to test, so
// any test that counts log entries takes a count first and then compares against it.
class HttpsServer : public ::testing::Test {
 protected:
  // The order matters. The PKI is made first, because its directory is handed to the server with
  // --pki. Then the routes file is written and the server is spawned. base is set only after the
  // port file appears, so a failed ASSERT here leaves base empty.
  static void SetUpTestSuite() {
    dir = new TempDir();
    pki = (dir->path() / "pki").string();
    run(std::string(DOVRA_SOURCE_DIR) + "/tools/make-test-pki " + pki);
    // Each key is a path the server answers. /big-unannounced totals the same 300000 bytes as /big
    // (1000 × 300), but with announce false, so the limit tests can compare a known total with an
    // unknown one. /stall is the route the stall tests count in the log.
    nlohmann::json routes = {
        {"/latest.json", {{"status", 200}, {"body", "{\"version\":\"1.2.0\"}"}}},
        {"/none", {{"status", 204}}},
        {"/big", {{"status", 200}, {"body", std::string(300000, 'a')}}},
        {"/big-unannounced", {{"status", 200}, {"body", std::string(1000, 'a')}, {"repeat", 300}, {"announce", false}}},
        {"/stall", {{"status", 200}, {"body", "{}"}, {"hold", true}}},
        {"/moved", {{"status", 302}, {"headers", {{"Location", "/latest.json"}}}}},
        {"/to-http", {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:9/latest.json"}}}}},
    };
    write_file(dir->path() / "routes.json", routes.dump());
    std::string script = std::string(DOVRA_SOURCE_DIR) + "/tests/e2e/update_server.py";
    std::string routes_path = (dir->path() / "routes.json").string(), log_path = (dir->path() / "log").string(),
                port_path = (dir->path() / "port").string();
    std::vector<std::string> args = {"python3", script, "--pki", pki, "--routes", routes_path,
                                     "--log", log_path, "--port-file", port_path};
    std::vector<char*> argv;
    // argv points into the strings held by args, so args must outlive the spawn call. posix_spawnp
    // needs the closing nullptr.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp looks up python3 on PATH. TearDownTestSuite signals only a positive server_pid.
    ASSERT_EQ(posix_spawnp(&server_pid, "python3", nullptr, nullptr, argv.data(), environ), 0);
    // The port file appearing is the signal that the server is ready. The server picks its own
    // port, so the port is read back from the file rather than fixed.
    ASSERT_TRUE(shell::testing::wait_until([&] { return fs::exists(port_path); })) << "the test server did not start";
    base = "https://127.0.0.1:" + read_file(port_path);
  }
  // waitpid reaps the server after SIGTERM. dir is deleted only afterwards, because the server
  // writes its log inside it.
  static void TearDownTestSuite() {
    if (server_pid > 0) {
      ::kill(server_pid, SIGTERM);
      ::waitpid(server_pid, nullptr, 0);
    }
    delete dir;
  }

  // Builds the defaults every test starts from. With trust_test_ca false, extra_ca_file stays
  // unset, so the throwaway CA is not trusted and the handshake must fail on the certificate.
  static shell::http::Request request(const std::string& path, bool trust_test_ca = true) {
    shell::http::Request r;
    r.url = base + path;
    r.headers = {{"Accept", "application/json"}};
    r.user_agent = "dovra.derez/1.0.3";
    // https_only is what makes the /to-http redirect fail in TransportFailuresGiveTheClientText.
    r.https_only = true;
    if (trust_test_ca) r.extra_ca_file = pki + "/ca.pem";
    return r;
  }

  // Re-reads the whole log on each call and parses one JSON object per line. Every line must be a
  // complete document, because nlohmann::json::parse throws otherwise.
  static std::vector<nlohmann::json> logged() {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir->path() / "log"));
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  static TempDir* dir;
  static std::string pki;
  static std::string base;
  static pid_t server_pid;
};
TempDir* HttpsServer::dir = nullptr;
std::string HttpsServer::pki;
std::string HttpsServer::base;
// -1 means no server was started, and TearDownTestSuite then sends no signal.
pid_t HttpsServer::server_pid = -1;

// A 404 still comes back as a successful Result carrying the status, so only transport problems
// become errors. The header checks read the last log entry, which is the /latest.json request just
// made, with header names in lower case.
TEST_F(HttpsServer, GetsWithTheHeadersAndTheTestCa) {
  auto r = shell::http::get(request("/latest.json"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"version\":\"1.2.0\"}");
  auto log = logged();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back()["headers"]["accept"], "application/json");
  EXPECT_EQ(log.back()["headers"]["user-agent"], "dovra.derez/1.0.3");

  auto none = shell::http::get(request("/none"));
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->status, 204);
  EXPECT_EQ(none->body, "");

  // /nothing-here is not among the routes, so the server answers it with 404.
  auto missing = shell::http::get(request("/nothing-here"));
  ASSERT_TRUE(missing) << missing.error();
  EXPECT_EQ(missing->status, 404);

  // /moved answers 302 to /latest.json. Getting that body with status 200 shows the redirect was
  // followed.
  auto moved = shell::http::get(request("/moved"));
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "{\"version\":\"1.2.0\"}");
}

TEST_F(HttpsServer, ReportsChunksWithTheAnnouncedTotal) {
  size_t received = 0, calls = 0;
  bool totals_right = true;
  // The callback gets each chunk's size and the total. With /big's announced length, every call
  // must see 300000. More than one call shows the body came in pieces.
  auto r = shell::http::get(request("/big"), [&](size_t chunk, std::optional<uint64_t> total) {
    received += chunk;
    ++calls;
    totals_right = totals_right && total == 300000u;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body.size(), 300000u);
  EXPECT_EQ(received, 300000u);
  EXPECT_GT(calls, 1u);
  EXPECT_TRUE(totals_right);
}

// Transport failures come back as error text that starts "error sending request for url (<url>): "
// followed by the cause.
TEST_F(HttpsServer, TransportFailuresGiveTheClientText) {
  auto untrusted = shell::http::get(request("/latest.json", /*trust_test_ca=*/false));
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().starts_with("error sending request for url (" + base + "/latest.json): "))
      << untrusted.error();
  EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

  auto to_http = shell::http::get(request("/to-http"));  // https only: a redirect to http is refused
  ASSERT_FALSE(to_http);
  EXPECT_NE(to_http.error().find("http"), std::string::npos) << to_http.error();

  auto plain = request("/latest.json");
  // Plain http on port 9: only the failure is checked, not its text.
  plain.url = "http://127.0.0.1:9/latest.json";
  EXPECT_FALSE(shell::http::get(plain));

  auto closed = request("/latest.json");
  // The test relies on nothing listening on local port 9, so the connection fails. The error still
  // carries the same url prefix.
  closed.url = "https://127.0.0.1:9/latest.json";
  auto r = shell::http::get(closed);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error sending request for url (https://127.0.0.1:9/latest.json): "))
      << r.error();
}

// An announced body over max is refused before any chunk is delivered. An unannounced one is
// refused once more than 100000 bytes have arrived. A max equal to the body size (300000) is
// accepted, so the limit itself is allowed.
TEST_F(HttpsServer, BodiesPastTheLimitAreRefusedAsSoonAsKnown) {
  struct Case {
    const char* path;
    uint64_t max;
    bool refused;
    uint64_t most_received;  // bytes handed on before the refusal
  } cases[] = {
      {"/big", 100000, true, 0},  // announced: refused before any of the body
      {"/big-unannounced", 100000, true, 100000},
      {"/big", 300000, false, 300000},
      {"/big-unannounced", 300000, false, 300000},
  };
  for (const auto& c : cases) {
    auto r = request(c.path);
    r.max_body = c.max;
    // too_large_text is returned word for word as the error, whatever max is. Here it says 1 MiB
    // although max is 100000.
    r.too_large_text = "update manifest larger than 1 MiB";
    uint64_t received = 0;
    auto response = shell::http::get(r, [&](size_t chunk, std::optional<uint64_t>) { received += chunk; });
    // Only an upper bound is checked, since chunk sizes vary from run to run.
    EXPECT_LE(received, c.most_received) << c.path << " " << c.max;
    if (c.refused) {
      ASSERT_FALSE(response) << c.path << " " << c.max;
      EXPECT_EQ(response.error(), "update manifest larger than 1 MiB");
    } else {
      ASSERT_TRUE(response) << c.path << " " << c.max << ": " << response.error();
      EXPECT_EQ(response->body.size(), 300000u);
    }
  }
}

// Reads the "Threads:" line of /proc/self/status. substr(8) drops the 8-character label, and stoi
// skips the whitespace after it. Returns -1 if no such line exists.
int threads_in_this_process() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// One blocking get plus worker_count() come before threads_before is taken. The later difference
// therefore counts only threads added by the 40 pending requests.
TEST_F(HttpsServer, StalledRequestsHoldNoThreadAndFailAfterTheStallLimit) {
  ASSERT_TRUE(shell::http::get(request("/latest.json")));  // the network thread and the workers exist now
  // The result is unused. The call is made so the count on the next line is taken after it.
  shell::runtime::worker_count();
  const int threads_before = threads_in_this_process();
  // Counts /stall entries across the whole log. Earlier tests also hit /stall, so only the
  // difference from stalls_before is used.
  auto stalls = [] {
    auto log = logged();
    return std::count_if(log.begin(), log.end(), [](const nlohmann::json& l) { return l["path"] == "/stall"; });
  };
  const auto stalls_before = stalls();

  constexpr int count = 40;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> errors;
  for (int i = 0; i < count; ++i) {
    auto r = request("/stall");
    // Long enough that 40 handshakes with the test server end within it on a busy machine.
    r.stall_limit = std::chrono::seconds(30);
    // start returns without waiting, and the callbacks may run on other threads. So errors is
    // guarded by mutex, and cv wakes the waiting test after each push.
    shell::http::start(r, [&](shell::Result<shell::http::Response> result) {
      std::lock_guard lock(mutex);
      errors.push_back(result ? "answered" : result.error());
      cv.notify_all();
    });
  }
  // Every request has reached the server, which sends nothing back.
  shell::testing::wait_until([&] { return stalls() - stalls_before >= count; });
  // One thread per waiting request would add about 40 threads. Fewer than 4 new threads shows the
  // requests wait without holding any.
  EXPECT_LT(threads_in_this_process() - threads_before, 4) << "waiting requests hold threads";
  EXPECT_EQ(shell::runtime::blocking_thread_count(), 0u);

  std::unique_lock lock(mutex);
  // Each request fails only after 30 s without data, so patience must be longer than that for the
  // wait to succeed.
  ASSERT_TRUE(cv.wait_for(lock, shell::testing::patience, [&] { return errors.size() == count; }));
  for (const auto& e : errors)
    EXPECT_EQ(e, "error sending request for url (" + base + "/stall): Timeout was reached: no data received for 30 s");
}

// A server that takes the connection and never answers the TLS handshake:
// the listening socket's backlog completes the TCP handshake by itself.
TEST_F(HttpsServer, AHandshakeThatNeverEndsFailsAfterTheStallLimit) {
  // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
  // back. The socket is never accept()ed: the backlog of 8 completes TCP, but no TLS bytes ever
  // come back.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/latest.json";

  auto r = request("/latest.json");
  r.url = url;
  // The 2 s limit applies during the handshake. The error says "not connected within 2 s", not the
  // "no data received" text of a stalled body.
  r.stall_limit = std::chrono::seconds(2);
  auto response = shell::http::get(r);
  ::close(listener);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error(), "error sending request for url (" + url + "): Timeout was reached: not connected within 2 s");
}

// Without a stall_limit, only the abandoned flag can end this request. The client must notice the
// flag on its own, because the server never answers.
TEST_F(HttpsServer, AnAbandonedTransferStopsWithoutWaitingForTheServer) {
  std::atomic<bool> abandoned{false};
  auto r = request("/stall");  // held by the server; no stall limit of ours
  r.abandoned = [&] { return abandoned.load(); };
  auto stalls = [] {
    auto log = logged();
    return std::count_if(log.begin(), log.end(), [](const nlohmann::json& l) { return l["path"] == "/stall"; });
  };
  const auto before = stalls();
  // get blocks, so it runs on an async thread. That thread captures r by reference, and the future
  // is waited on before r goes out of scope.
  auto response = std::async(std::launch::async, [&] { return shell::http::get(r); });
  // The flag is set only after the server has logged the request, so the abandonment happens
  // during the transfer, not before it.
  shell::testing::wait_until([&] { return stalls() != before; });
  abandoned = true;
  ASSERT_EQ(response.wait_for(shell::testing::patience), std::future_status::ready) << "still waiting for the server";
  auto result = response.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "error sending request for url (" + base + "/stall): abandoned");
}

}  // namespace
