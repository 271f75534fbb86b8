#pragma once
// The shell's shared state behind every App handle. Backends and tests may
// read it; the system's modules never include this.
#include <map>
#include <memory>
#include <mutex>
#include <typeindex>
#include <vector>

#include "shell/core/app.h"
#include "shell/core/backend.h"

namespace shell {

struct AppInner {
  Context context;
  std::mutex acl_mutex;  // guards context.acl, which grows when capabilities are added
  std::unique_ptr<Backend> backend;
  std::vector<Plugin> plugins;
  CommandDispatcher dispatcher;
  struct ManagedState {
    std::shared_ptr<void> value;
    std::string type_name;
  };
  std::map<std::type_index, ManagedState> states;
  std::function<Status(App&)> setup;
  std::vector<WindowEventListener> window_listeners;

  struct PageListener {
    std::string webview;
    std::string event;
    uint64_t id;
  };
  struct AppListener {
    std::string event;
    std::function<void(const Json&)> handler;
  };
  std::mutex events_mutex;
  std::vector<PageListener> page_listeners;
  std::map<uint64_t, AppListener> app_listeners;
  uint64_t next_listener_id = 0;
};

// Judges a page's call and routes it: the shell's own commands, a facility's,
// or the system's dispatcher ("Command X not found" when nobody takes it).
// page_calls.cpp.
void handle_page_call(const std::shared_ptr<AppInner>& inner, PageCall call);

// A web view's page listeners (events.cpp). Any thread.
void add_page_listener(AppInner& inner, const std::string& webview, std::string event, uint64_t id);
void remove_page_listener(AppInner& inner, const std::string& webview, const std::string& event, uint64_t id);
// Every listener of the web view: its document was replaced.
void drop_page_listeners(AppInner& inner, const std::string& webview);

}  // namespace shell
