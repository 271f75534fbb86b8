#pragma once
// Deep links: URLs of the schemes in the "deep-link" facility settings that
// reach the client as its only argument, at start or through a second start.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"

namespace shell::deep_link {

// Internal event (App::emit_internal); payload: a JSON array of URL texts.
inline constexpr std::string_view new_url_event = "deep-link://new-url";

// The schemes of {"desktop":{"schemes":[...]}}, lower-cased; none when the
// settings are absent or of another form.
std::vector<std::string> configured_schemes(const Config& config);

// The serialised URL when the list is exactly the program path and one
// argument that parses as a URL of one of the schemes; otherwise nothing.
std::optional<std::string> url_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes);

// The URLs the process was started with, replaced by every accepted hand-off;
// empty when there are none or the deep-link facility is not registered.
std::vector<std::string> get_current(const App& app);

// Calls the handler, on the thread that emits (the UI thread), with the URLs
// of every later "deep-link://new-url" whose payload is an array of texts;
// other payloads are dropped.
void on_open_url(const App& app, std::function<void(const std::vector<std::string>&)> handler);

// A second start's arguments: an accepted URL becomes the current one and is
// emitted as a one-element array. Ignored without the deep-link facility.
void handle_cli_arguments(const App& app, const std::vector<std::string>& args);

// The facility's initialisation: records the URL of the process's own
// arguments for this application.
Status initialize(App& app);

}  // namespace shell::deep_link
