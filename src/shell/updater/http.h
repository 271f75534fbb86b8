#pragma once
// HTTPS GET over libcurl: the system's CA store (plus an extra CA file in test
// builds), the proxy settings of the environment, redirects followed, no
// overall time-out. Every transfer runs on one network thread of the process,
// so a request that waits holds no worker and no thread of the blocking pool.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/base/result.h"

namespace shell::http {

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
  std::string user_agent;
  bool https_only = false;    // refuse plain http, also on a redirect
  std::string extra_ca_file;  // trusted besides the system's store; "" for none
  // A body announced or received larger than this fails the request with
  // `too_large_text` as soon as that is known, and what arrived is released.
  std::optional<uint64_t> max_body;
  std::string too_large_text;
  // Once connected, no byte for this long fails the request, and connecting
  // (the TLS handshake included) may take no longer; zero: no limit of ours.
  std::chrono::seconds stall_limit{0};
  // Asked while the transfer runs (on the network thread); once true, the
  // transfer stops and fails.
  std::function<bool()> abandoned;
};

struct Response {
  long status = 0;
  std::string body;
};

// Called on the network thread for each received chunk with its length and
// the announced total (Content-Length), when there is one.
using ChunkCallback = std::function<void(std::size_t chunk, std::optional<uint64_t> total)>;
using Done = std::function<void(Result<Response>)>;

// Starts the request and returns at once; `done` runs on a runtime worker.
// The error is the display text of a transport failure (connection, TLS,
// reading the body, a stall, a refused size, abandoned); any status counts as
// an answer.
void start(Request request, Done done, ChunkCallback on_chunk = {});

// The same, waiting for the outcome on the calling thread.
Result<Response> get(const Request& request, const ChunkCallback& on_chunk = {});


// The standard reason phrase of a status, "<unknown status code>" for others.
std::string reason_phrase(long status);

}  // namespace shell::http
