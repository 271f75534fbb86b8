#include "shell/gtk/page_recovery.h"

#include <nlohmann/json.hpp>

namespace shell::gtk {

bool RestartBudget::allows_restart(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() > span) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() < max_ends;
}

namespace {

// A JSON string that can sit inside a <script> element.
std::string script_string(std::string_view text) {
  std::string json = nlohmann::json(std::string(text)).dump(-1, ' ', true);
  std::string out;
  for (char c : json) {
    if (c == '<')
      out += "\\u003c";
    else
      out += c;
  }
  return out;
}

}  // namespace

std::string stopped_page(std::string_view start_url) {
  return R"(<!doctype html>
<html lang="en">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0">
<title>dovra.derez</title>
<style>
:root { color-scheme: light dark; font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, sans-serif; }
body { margin: 0; display: flex; height: 100vh; align-items: center; justify-content: center; text-align: center; user-select: none; }
main { display: flex; max-width: 22rem; flex-direction: column; align-items: center; gap: 0.75rem; padding: 2rem; }
h1 { margin: 0; font-size: 1.125rem; }
button { margin-top: 0.5rem; border: 0; border-radius: 0.5rem; padding: 0.5rem 1.25rem; background: #2563eb; color: #fff; font: inherit; font-size: 0.875rem; cursor: pointer; }
</style>
</head>
<body>
<main>
<h1>dovra.derez stopped unexpectedly</h1>
<button id="reload" type="button">Reload</button>
</main>
<script>
document.getElementById("reload").addEventListener("click", () => location.replace()" +
         script_string(start_url) + R"());
</script>
</body>
</html>
)";
}

}  // namespace shell::gtk
