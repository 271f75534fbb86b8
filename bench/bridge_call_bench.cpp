// The UI process's share of one page-bridge call, without the engine: read the
// forwarder's message, judge it by the client's access-control tables, route
// it to an in-place command and encode the reply, as the GTK backend does for
// every call. The rest of a round trip is the engine's message passing and the
// page side (bench/bridge_bench.py measures the whole).
#include <benchmark/benchmark.h>

#include <string>

#include "context/context.h"
#include "shell/core/app_inner.h"
#include "shell/gtk/protocol.h"
#include "support/test_shell.h"

namespace {

constexpr const char* local_page = "dovra://localhost/probe.html?t=bench&n=2000";
constexpr const char* remote_page = "http://127.0.0.1:47800/app/agent/calls?queue=support#today";

std::string call_message(const std::string& href, const std::string& origin) {
  std::string head = shell::Json::array({"call", href, origin, true, "probe_echo", "json"}).dump();
  head.pop_back();
  return head + R"(,{"bench":true,"text":"round trip"}])";
}

// The client's tables with the web application's grant (local pages and the
// remote origin) and an echo command granted alike.
shell::App make_bench_app() {
  shell::Context context = dovra_derez::context::build_app_context(shell::Assets{});
  shell::acl::Permission echo;
  echo.identifier = "allow-probe-echo";
  echo.allowed_commands = {"probe_echo"};
  context.acl.manifests["__app-acl__"].permissions[echo.identifier] = echo;
  auto app = shell::testing::make_app(
      [](shell::Builder& b) {
        b.invoke_handler([](shell::CommandCall& call) {
          if (call.name != "probe_echo") return false;
          call.responder(shell::Reply::success(shell::Json{{"args", std::get<shell::Json>(call.payload)}}));
          return true;
        });
      },
      std::move(context));
  shell::acl::Capability web_app{"web-app", "", {"main"}, {}, true, {"http://127.0.0.1:47800/*"}, std::nullopt,
                                 {"core:event:allow-listen", "core:event:allow-unlisten",
                                  "core:window:allow-request-user-attention", "core:app:allow-version",
                                  "notification:allow-is-permission-granted", "allow-probe-echo"}};
  if (auto ok = app.add_capability(web_app); !ok) std::abort();
  shell::WindowDescription main;
  main.label = "main";
  if (!app.create_window(main)) std::abort();
  return app;
}

void bench_call(benchmark::State& state, const std::string& document) {
  auto app = make_bench_app();
  const auto& inner = app.inner();
  std::string origin = document.substr(0, document.find('/', document.find("//") + 2));
  std::string message = call_message(document, origin);
  std::string reply;
  for (auto _ : state) {
    auto parsed = shell::gtk::parse_bridge_message(message);
    auto& call = std::get<shell::gtk::CallMessage>(*parsed);
    shell::Responder responder([&reply](shell::Reply r) { reply = shell::gtk::encode_reply(r); });
    shell::handle_page_call(inner, shell::PageCall{"main", "main", shell::gtk::judged_url(call, document),
                                                   call.command,
                                                   [&call] { return shell::gtk::read_call_arguments(call.kind, call.body); },
                                                   responder});
    benchmark::DoNotOptimize(reply);
  }
  if (!reply.starts_with("[true,")) state.SkipWithError(("the call was refused: " + reply).c_str());
}

void BM_CallFromLocalPage(benchmark::State& state) { bench_call(state, local_page); }
void BM_CallFromRemotePage(benchmark::State& state) { bench_call(state, remote_page); }

void BM_ParseMessage(benchmark::State& state) {
  std::string message = call_message(remote_page, "http://127.0.0.1:47800");
  for (auto _ : state) {
    auto parsed = shell::gtk::parse_bridge_message(message);
    auto& call = std::get<shell::gtk::CallMessage>(*parsed);
    auto args = shell::gtk::read_call_arguments(call.kind, call.body);
    benchmark::DoNotOptimize(args);
  }
}

void BM_Judge(benchmark::State& state) {
  auto app = make_bench_app();
  const auto& tables = app.context().acl;
  shell::acl::Caller caller{"main", "main", remote_page, false};
  for (auto _ : state) {
    auto admitted = shell::acl::judge(tables, "probe_echo", caller);
    benchmark::DoNotOptimize(admitted);
  }
}

}  // namespace

BENCHMARK(BM_CallFromLocalPage);
BENCHMARK(BM_CallFromRemotePage);
BENCHMARK(BM_ParseMessage);
BENCHMARK(BM_Judge);
BENCHMARK_MAIN();
