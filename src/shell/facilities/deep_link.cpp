/*
 * Tracks deep-link URLs per application. initialize reads the configured schemes and any URL in
 * the process's own arguments into a registry entry, get_current reads that entry, and
 * handle_cli_arguments replaces its URL on a second start and then emits new_url_event, which
 * on_open_url turns back into a list of strings for its handler. Every read or write of the
 * registry holds the registry mutex.
 */
#include "shell/facilities/deep_link.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "shell/base/ascii.h"
#include "shell/url/url.h"

namespace shell::deep_link {
namespace {

struct FacilityState {
  std::vector<std::string> schemes;
  std::vector<std::string> current;
};

// Keyed by the application's identity, so a later application (tests build
// many) never sees an earlier one's state.
struct Registry {
  std::mutex mutex;
  // owner_less orders the weak pointers by ownership, so a key still orders correctly after its
  // application is gone; such entries are dropped the next time initialize runs.
  std::map<std::weak_ptr<AppInner>, FacilityState, std::owner_less<>> states;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::vector<std::string> configured_schemes(const Config& config) {
  std::vector<std::string> schemes;
  const auto* settings = config.plugin_config("deep-link");
  // A missing level or one of the wrong type yields an empty list; non-string entries are skipped
  // rather than failing.
  if (!settings || !settings->is_object()) return schemes;
  auto desktop = settings->find("desktop");
  if (desktop == settings->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(ascii_lowered(scheme.get<std::string>()));
  }
  return schemes;
}

std::optional<std::string> url_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes) {
  // Exactly two entries, the program path and one argument; "program url extra" is rejected.
  if (args.size() != 2) return std::nullopt;
  auto url = parse_url(args[1]);
  if (!url) return std::nullopt;
  if (std::ranges::find(schemes, url->scheme()) == schemes.end()) return std::nullopt;
  // The serialisation is ASCII whatever bytes the argument held.
  return url->href();
}

Status initialize(App& app) {
  FacilityState state;
  state.schemes = configured_schemes(app.config());
  if (auto url = url_from_arguments(process_arguments(), state.schemes)) state.current.push_back(*url);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Drops the entries of applications that no longer exist before storing this one; a repeated
  // initialize for the same application replaces its state.
  std::erase_if(r.states, [](const auto& entry) { return entry.first.expired(); });
  r.states[app.inner()] = std::move(state);
  return {};
}

std::vector<std::string> get_current(const App& app) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.states.find(app.inner());
  // Returns a copy, so nothing refers into the registry once the lock is released.
  if (it == r.states.end()) return {};
  return it->second.current;
}

void on_open_url(const App& app, std::function<void(const std::vector<std::string>&)> handler) {
  app.listen(std::string(new_url_event), [handler = std::move(handler)](const Json& payload) {
    if (!payload.is_array()) return;
    std::vector<std::string> urls;
    for (const auto& item : payload) {
      // One non-string item drops the whole event, not only that item.
      if (!item.is_string()) return;
      urls.push_back(item.get<std::string>());
    }
    handler(urls);
  });
}

void handle_cli_arguments(const App& app, const std::vector<std::string>& args) {
  std::optional<std::string> url;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.states.find(app.inner());
    if (it == r.states.end()) return;
    url = url_from_arguments(args, it->second.schemes);
    if (!url) return;
    // The accepted URL replaces the whole list rather than being appended.
    it->second.current = {*url};
  }
  // Outside the lock: the listeners may read the current URLs.
  app.emit_internal(new_url_event, Json::array({*url}));
}

}  // namespace shell::deep_link
