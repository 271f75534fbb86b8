// A small program on the real shell and GTK backend for end-to-end tests of
// the backend: windows "main" and "incoming-call" on pages the test chooses,
// the client's access-control tables, and a few probe commands.
//
// Environment:
//   PROBE_MAIN_URL, PROBE_POPUP_URL   first pages (relative = embedded page)
//   PROBE_POPUP_VISIBLE=1             show the pop-up at creation (default hidden)
//   PROBE_POPUP_THROTTLED=1           pop-up with the engine's default background policy
//   PROBE_PERMISSION=allow|deny       main's permission handler answer (default: leave it to the engine)
//   PROBE_REMOTE                      remote URL pattern admitted in both windows ("http://127.0.0.1:1234/*")
//
// Probe commands (granted to both windows, local pages and PROBE_REMOTE):
//   probe_echo {..}            in place: {"args": <args>} or {"bytes": [..]} for a byte payload;
//                              with "log" in the arguments it also prints "probe: echo <args>"
//   probe_task {"text": s}     on a thread: {"text": s}; without a string "text" rejects from the thread
//   probe_emit {"to": label|null, "event": e, "payload": p}
//   probe_window {"label": l, "op": "show"|"hide"|"focus"|"visible"|"position"|"url"|"move"|"navigate",
//                 "x":, "y":, "url":}
//   probe_monitors {}           pointer, monitor under it, primary
//   probe_exit {}               ends the process with 0
//   probe_bench {}              statistics of the gaps between probe_echo calls marked {"bench": true}:
//                               a page calling in a loop makes each gap one whole round trip
//   probe_stall {"op": "start"|"stop"}
//                              start: a thread keeps posting to the UI thread and times how long each post
//                              waits; stop: {"worstMs": the longest wait, "rssKb":, "peakRssKb":} of this process
//   probe_unhandled             admitted, but no dispatcher takes it
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <vector>
#include <string>
#include <thread>

#include "context/context.h"
#include "context/embedded.h"
#include "shell/core/app.h"
#include "web_app.h"

using shell::Json;

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

Json monitor_json(const std::optional<shell::Monitor>& m) {
  if (!m) return nullptr;
  auto rect = [](const shell::PhysicalRect& r) { return Json{r.x, r.y, r.width, r.height}; };
  return Json{{"name", m->name}, {"area", rect(m->area)}, {"workArea", rect(m->work_area)}, {"scale", m->scale_factor}};
}

void reply_status(shell::CommandCall& call, const shell::Status& s, Json value = nullptr) {
  call.responder(s ? shell::Reply::success(std::move(value)) : shell::Reply::rejection(s.error()));
}

Json window_op(const shell::App& app, const Json& args, shell::Status& status) {
  std::string label = args.value("label", "");
  std::string op = args.value("op", "");
  auto window = app.get_window(label);
  if (!window) {
    status = shell::fail("no window " + label);
    return nullptr;
  }
  if (op == "show") status = window->show();
  else if (op == "hide") status = window->hide();
  else if (op == "focus") status = window->set_focus();
  else if (op == "unminimize") status = window->unminimize();
  else if (op == "attention") status = window->request_user_attention();
  else if (op == "navigate") status = window->navigate(args.value("url", ""));
  else if (op == "move") status = window->set_position({args.value("x", 0), args.value("y", 0)});
  else if (op == "visible") {
    auto v = window->is_visible();
    if (!v) status = shell::fail(v.error());
    return v ? Json(*v) : Json(nullptr);
  } else if (op == "position") {
    auto p = window->outer_position();
    if (!p) status = shell::fail(p.error());
    return p ? Json{p->x, p->y} : Json(nullptr);
  } else if (op == "url") {
    auto u = window->url();
    if (!u) status = shell::fail(u.error());
    return u ? Json(*u) : Json(nullptr);
  } else {
    status = shell::fail("unknown op " + op);
  }
  return nullptr;
}

std::vector<std::chrono::steady_clock::time_point> bench_marks;  // UI thread only

Json gap_statistics(const std::vector<std::chrono::steady_clock::time_point>& marks) {
  std::vector<double> gaps;
  for (size_t i = 1; i < marks.size(); ++i)
    gaps.push_back(std::chrono::duration<double, std::milli>(marks[i] - marks[i - 1]).count());
  if (gaps.empty()) return nullptr;
  std::sort(gaps.begin(), gaps.end());
  double sum = 0;
  for (double g : gaps) sum += g;
  return Json{{"n", gaps.size()},
              {"median", gaps[gaps.size() / 2]},
              {"p99", gaps[std::min(gaps.size() - 1, size_t(double(gaps.size()) * 0.99))]},
              {"mean", sum / double(gaps.size())}};
}

// How long the UI thread keeps work waiting: a thread posts to it every
// millisecond and keeps the longest wait.
struct StallMeter {
  std::atomic<bool> running{false};
  std::atomic<int64_t> worst_us{0};
};
std::shared_ptr<StallMeter> stall_meter;  // UI thread only

void start_stall_meter(const shell::App& app) {
  if (stall_meter) stall_meter->running = false;
  stall_meter = std::make_shared<StallMeter>();
  stall_meter->running = true;
  // Never joined: it may be waiting for the UI thread when the meter stops.
  std::thread([app, meter = stall_meter] {
    while (meter->running) {
      auto posted = std::chrono::steady_clock::now();
      auto ran = std::make_shared<std::promise<void>>();
      auto done = ran->get_future();
      app.post_to_ui([ran] { ran->set_value(); });
      done.wait();
      auto waited = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - posted);
      if (waited.count() > meter->worst_us) meter->worst_us = waited.count();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
}

int64_t status_kb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field + ":")) return std::atoll(line.c_str() + field.size() + 1);
  return -1;
}

Json stop_stall_meter() {
  if (!stall_meter) return nullptr;
  stall_meter->running = false;
  Json out{{"worstMs", double(stall_meter->worst_us) / 1000.0}, {"rssKb", status_kb("VmRSS")},
           {"peakRssKb", status_kb("VmHWM")}};
  stall_meter.reset();
  return out;
}

bool dispatch(shell::CommandCall& call) {
  const Json* args = std::get_if<Json>(&call.payload);
  shell::App app = call.webview.app();
  if (call.name == "probe_echo") {
    if (args && args->is_object() && args->value("bench", false)) bench_marks.push_back(std::chrono::steady_clock::now());
    if (args && args->is_object() && args->contains("log")) {
      std::printf("probe: echo %s\n", args->dump().c_str());
      std::fflush(stdout);
    }
    if (auto* raw = std::get_if<shell::RawBytes>(&call.payload))
      call.responder(shell::Reply::success(Json{{"bytes", raw->bytes}}));
    else
      call.responder(shell::Reply::success(Json{{"args", *args}}));
    return true;
  }
  if (call.name == "probe_task") {
    // Reads its argument on the other thread, as task commands do.
    std::thread([call]() mutable {
      const Json* a = std::get_if<Json>(&call.payload);
      if (!a || !a->is_object() || !a->contains("text") || !(*a)["text"].is_string()) {
        call.responder(shell::Reply::rejection("probe_task needs a string text"));
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(a->value("delayMs", 0)));
      call.responder(shell::Reply::success(Json{{"text", (*a)["text"]}}));
    }).detach();
    return true;
  }
  if (call.name == "probe_emit") {
    std::string event = args->value("event", "");
    Json payload = args->contains("payload") ? (*args)["payload"] : Json(nullptr);
    shell::Status s = args->contains("to") && (*args)["to"].is_string()
                          ? app.emit_to((*args)["to"].get<std::string>(), event, payload)
                          : app.emit(event, payload);
    reply_status(call, s);
    return true;
  }
  if (call.name == "probe_window") {
    shell::Status s;
    Json value = window_op(app, *args, s);
    reply_status(call, s, value);
    return true;
  }
  if (call.name == "probe_monitors") {
    Json out;
    auto cursor = app.cursor_position();
    out["cursor"] = cursor ? Json{cursor->x, cursor->y} : Json(cursor.error());
    if (cursor) {
      auto m = app.monitor_from_point(*cursor);
      out["underCursor"] = m ? monitor_json(*m) : Json(m.error());
    }
    auto p = app.primary_monitor();
    out["primary"] = p ? monitor_json(*p) : Json(p.error());
    call.responder(shell::Reply::success(out));
    return true;
  }
  if (call.name == "probe_bench") {
    call.responder(shell::Reply::success(gap_statistics(bench_marks)));
    bench_marks.clear();
    return true;
  }
  if (call.name == "probe_stall") {
    if (args->value("op", "") == "start") {
      start_stall_meter(app);
      call.responder(shell::Reply::success(nullptr));
    } else {
      call.responder(shell::Reply::success(stop_stall_meter()));
    }
    return true;
  }
  if (call.name == "probe_exit") {
    call.responder(shell::Reply::success(nullptr));
    app.post_to_ui([app] { app.exit(0); });
    return true;
  }
  return false;
}

void add_probe_permissions(shell::Context& context) {
  auto& manifest = context.acl.manifests["__app-acl__"];
  for (const char* command :
       {"probe_echo", "probe_task", "probe_emit", "probe_window", "probe_monitors", "probe_exit", "probe_unhandled",
        "probe_bench", "probe_stall"}) {
    std::string id = std::string("allow-") + command;
    for (auto& c : id)
      if (c == '_') c = '-';
    shell::acl::Permission p;
    p.identifier = id;
    p.allowed_commands = {command};
    manifest.permissions[id] = p;
  }
}

}  // namespace

int main() {
  shell::Context context = dovra_derez::context::build_app_context(dovra_derez::context::embedded_assets());
  add_probe_permissions(context);
  std::printf("probe: version %s\n", context.package.version.to_string().c_str());
  std::fflush(stdout);

  shell::Builder builder;
  builder.invoke_handler(dispatch);
  builder.on_window_event([](const shell::Window& w, shell::WindowEvent& e) {
    if (e.kind() == shell::WindowEventKind::close_requested) {
      std::printf("probe: close requested %s\n", w.label().c_str());
      std::fflush(stdout);
      if (std::getenv("PROBE_HIDE_ON_CLOSE")) {
        e.prevent_close();
        (void)w.hide();
      }
    }
  });
  builder.setup([](shell::App& app) -> shell::Status {
    std::string remote = env("PROBE_REMOTE");
    shell::acl::Capability web_app{"web-app", "", {"main"}, {}, true, {}, std::nullopt,
                                   {"core:event:allow-listen", "core:event:allow-unlisten",
                                    "core:window:allow-request-user-attention", "core:app:allow-version",
                                    "notification:allow-is-permission-granted"}};
    shell::acl::Capability probe{"probe", "", {"main", "incoming-call"}, {}, true, {}, std::nullopt,
                                 {"allow-probe-echo", "allow-probe-task", "allow-probe-emit", "allow-probe-window",
                                  "allow-probe-monitors", "allow-probe-exit", "allow-probe-unhandled",
                                  "allow-probe-bench", "allow-probe-stall"}};
    if (!remote.empty()) {
      web_app.remote_urls.push_back(remote);
      probe.remote_urls.push_back(remote);
    }
    if (auto ok = app.add_capability(web_app); !ok) return ok;
    if (auto ok = app.add_capability(probe); !ok) return ok;

    shell::WindowDescription main;
    main.label = "main";
    main.url = env("PROBE_MAIN_URL", "probe.html");
    main.title = "probe main";
    main.inner_size = {800, 600};
    main.background_throttling = shell::BackgroundThrottling::disabled;
    main.initialization_scripts.push_back({"window.__PROBE_INIT__ = 'main';", true});
    main.permission_handler = [](const shell::Webview& webview, shell::PermissionKind kind) {
      static const char* names[] = {"microphone",    "camera",          "geolocation",
                                    "notifications", "other_sensors",   "clipboard_read",
                                    "downloads",     "file_read_write", "autoplay",
                                    "local_fonts",   "midi",            "window_management",
                                    "unknown"};
      auto url = webview.url();
      std::printf("probe: permission %s from %s at %s\n", names[int(kind)], webview.label().c_str(),
                  url ? url->c_str() : "?");
      std::fflush(stdout);
      std::string answer = env("PROBE_PERMISSION");
      if (answer == "allow") return shell::PermissionAnswer::allow;
      if (answer == "deny") return shell::PermissionAnswer::deny;
      return shell::PermissionAnswer::use_default;
    };
    if (auto w = app.create_window(main); !w) return shell::fail(w.error());

    shell::WindowDescription popup;
    popup.label = "incoming-call";
    popup.url = env("PROBE_POPUP_URL", "probe.html");
    popup.title = "probe popup";
    popup.inner_size = {360, 440};
    popup.visible = env("PROBE_POPUP_VISIBLE") == "1";
    popup.focused = false;
    popup.webview_focused = false;
    popup.resizable = popup.minimizable = popup.maximizable = false;
    popup.always_on_top = true;
    popup.skip_taskbar = true;
    popup.visible_on_all_workspaces = true;
    // The client's own switches, so the hidden-timer test sees what they do in the engine.
    if (env("PROBE_POPUP_THROTTLED") != "1") popup.browser_arguments = std::string(dovra_derez::web_app::browser_arguments);
    if (auto w = app.create_window(popup); !w) return shell::fail(w.error());
    std::printf("probe: ready\n");
    std::fflush(stdout);
    return {};
  });

  auto app = builder.build(std::move(context));
  if (!app) {
    std::fprintf(stderr, "probe: build failed: %s\n", app.error().c_str());
    return 101;
  }
  shell::run(*app);
}
