#pragma once
// HTTPS GET over libcurl: the system's CA store (plus an extra CA file in test
// builds), the proxy settings of the environment, redirects followed, no time-out.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/result.h"

namespace shell::http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string user_agent;
  bool https_only = false;    // refuse plain http, also on a redirect
  std::string extra_ca_file;  // trusted besides the system's store; "" for none
};

struct Response {
  long status = 0;
  std::string body;
};

// Called for each received chunk with its length and the announced total
// (Content-Length), when there is one.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;

// The error is the display text of a transport failure (connection, TLS,
// reading the body); any status counts as an answer.
Result<Response> get(const Request& request, const ChunkCallback& on_chunk = {});

// The standard reason phrase of a status, "<unknown status code>" for others.
std::string reason_phrase(long status);

}  // namespace shell::http
