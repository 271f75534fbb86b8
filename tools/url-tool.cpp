// Conformance driver for the URL parser: one JSON object per line in, one per line out.
//   in:  {"input": text, "base": text or null}
//   out: {"href", "origin", "protocol", "username", "password", "host", "hostname", "port",
//         "pathname", "search", "hash"} or {"error": display text}
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/url/url.h"

namespace {

nlohmann::json describe(const shell::Url& url) {
  return {
      {"href", url.href()},         {"origin", shell::url_origin(url).serialize()},
      {"protocol", url.protocol()}, {"username", url.username()},
      {"password", url.password()}, {"host", url.host()},
      {"hostname", url.hostname()}, {"port", url.port()},
      {"pathname", url.pathname()}, {"search", url.search()},
      {"hash", url.hash()},
  };
}

nlohmann::json run_line(const std::string& line) {
  auto request = nlohmann::json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("input") || !request["input"].is_string())
    return {{"error", "invalid request line"}};
  std::optional<shell::Url> base;
  if (request.contains("base") && request["base"].is_string()) {
    auto parsed = shell::parse_url(request["base"].get<std::string>());
    if (!parsed) return {{"error", parsed.error()}};
    base = std::move(*parsed);
  }
  auto url = shell::parse_url(request["input"].get<std::string>(), base ? &*base : nullptr);
  if (!url) return {{"error", url.error()}};
  return describe(*url);
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << run_line(line).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
