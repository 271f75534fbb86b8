/*
 * Runs every HTTP request of the process on one detached thread that drives a libcurl multi
 * handle. Callers hand a Transfer to submit, which queues it under a mutex and wakes the loop; the
 * loop configures and adds it, lets curl work, and ends transfers that curl reports done, that
 * their owner abandons or that stall. The curl callbacks keep the Transfer's state: the connection
 * flag, per-response status and announced length, the body and its size limit. outcome turns that
 * state into a result, and finish destroys the Transfer before handing the result on, to
 * runtime::spawn for start or to a waiting promise for get.
 */
#include "shell/updater/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/base/ascii.h"
#include "shell/core/runtime.h"

namespace shell::http {
namespace {

using Clock = std::chrono::steady_clock;
using Finish = std::function<void(Result<Response>)>;

// Skips leading blanks and reads digits up to the first non-digit, so "  1234\r\n" gives 1234 and
// " 200 OK" gives 200; no digit at all, or a value near the top of uint64_t, gives nothing.
std::optional<uint64_t> parse_length(std::string_view value) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  uint64_t n = 0;
  size_t digits = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    // Refuses to go on once another digit could overflow, slightly before the exact limit.
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  return n;
}

// One request in flight; lives on the network thread.
struct Transfer {
  // Owns the request's texts and limits for as long as curl may read them.
  Request request;
  ChunkCallback on_chunk;
  Finish finish;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl{nullptr, curl_easy_cleanup};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers{nullptr, curl_slist_free_all};
  // Handed to curl as its error buffer, so it must live as long as the easy handle, which this
  // struct also owns.
  char errbuf[CURL_ERROR_SIZE] = {0};
  Response response;

  // The response whose headers are being read (redirects and interim answers have their own).
  long status = 0;
  // A 3xx is skipped as a redirect only when it carried a Location header.
  bool has_location = false;
  // The Content-Length of the current response, reset at each new status line.
  std::optional<uint64_t> announced;

  bool connected = false;  // the stall limit applies only then
  // The stall clock: every callback from curl resets it.
  Clock::time_point last_byte = Clock::now();
  // Set when the size limit is hit; it outranks every other failure in outcome.
  std::optional<std::string> refusal;
  bool stalled = false;
  bool abandoned = false;

  void received() { last_byte = Clock::now(); }

  // Without a max_body nothing is ever too large.
  bool too_large(uint64_t size) const { return request.max_body && size > *request.max_body; }

  void refuse() {
    refusal = request.too_large_text;
    // Swapping with an empty string releases the buffer's memory, which clear() would keep.
    std::string().swap(response.body);
  }

  // Checks in order: size refusal, abandonment, stall, connect time-out, curl error; only a clean
  // finish reads the final status from curl.
  Result<Response> outcome(CURLcode code) {
    auto failure = [&](std::string detail) {
      return fail("error sending request for url (" + request.url + "): " + detail);
    };
    if (refusal) return fail(*refusal);
    if (abandoned) return failure("abandoned");
    const std::string timed_out = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    // stall_limit counts seconds, e.g. 30 gives "30 s".
    const std::string limit = std::to_string(request.stall_limit.count()) + " s";
    if (stalled) return failure(timed_out + ": no data received for " + limit);
    // Only the connect limit is ours before the connection is made (no overall time-out is set).
    if (code == CURLE_OPERATION_TIMEDOUT && !connected && request.stall_limit.count() > 0)
      return failure(timed_out + ": not connected within " + limit);
    if (code != CURLE_OK) {
      std::string detail = curl_easy_strerror(code);
      // Appends curl's more specific text when it wrote one.
      if (errbuf[0] != '\0') detail += std::string(": ") + errbuf;
      return failure(detail);
    }
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
    return std::move(response);
  }
};

// Called once the connection is made and before the request goes out: from here the stall limit
// applies.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  t->connected = true;
  t->received();
  return CURL_PREREQFUNC_OK;
}

// Sees every header line of every response, redirects and interim answers included, so
// per-response state restarts at each status line.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  t->received();
  if (line.starts_with("HTTP/")) {
    size_t blank = line.find(' ');
    // The code is read from after the first blank: "HTTP/1.1 404 Not Found" gives 404, a line
    // without a blank gives 0.
    t->status = blank == std::string_view::npos ? 0 : static_cast<long>(parse_length(line.substr(blank)).value_or(0));
    t->has_location = false;
    t->announced.reset();
  } else if (ascii_starts_with_ignoring_case(line, "content-length:")) {
    // 15 is the length of "content-length:".
    t->announced = parse_length(line.substr(15));
  } else if (ascii_starts_with_ignoring_case(line, "location:")) {
    t->has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // A 1xx answer is followed by the real one, so nothing is decided yet.
    if (t->status >= 100 && t->status < 200) return n;
    // curl follows the redirect; clearing the flag pauses the stall check until the next hop
    // connects.
    if (t->status >= 300 && t->status < 400 && t->has_location) {
      t->connected = false;  // the next hop connects anew
      return n;
    }
    if (t->announced) {
      // A body announced over the limit is refused before any of it arrives.
      if (t->too_large(*t->announced)) {
        t->refuse();
        return CURL_WRITEFUNC_ERROR;
      }
      // One allocation of the announced size instead of a growing buffer.
      try {
        // If the reservation fails the body simply grows as chunks come.
        t->response.body.reserve(static_cast<size_t>(*t->announced));
      } catch (...) {
      }
    }
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->received();
  // The limit is checked again on every chunk, which also covers responses with no length or more
  // bytes than announced; returning the error code aborts the transfer.
  if (t->too_large(t->response.body.size() + n)) {
    t->refuse();
    return CURL_WRITEFUNC_ERROR;
  }
  try {
    t->response.body.append(data, n);
    // The callback gets the chunk size and the announced total, which may be absent.
    if (t->on_chunk) t->on_chunk(n, t->announced);
  } catch (...) {
    return CURL_WRITEFUNC_ERROR;  // out of memory: curl reports a write error
  }
  return n;
}

// The callbacks get a pointer to the Transfer, whose address stays fixed because it is always held
// by a unique_ptr.
Status configure(Transfer& t) {
  t.curl.reset(curl_easy_init());
  if (!t.curl) return fail("error sending request for url (" + t.request.url + "): the HTTP client could not be created");
  CURL* c = t.curl.get();
  const Request& r = t.request;
  struct curl_slist* list = nullptr;
  // Each header goes to curl as one "name: value" line.
  for (const auto& [name, value] : r.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  t.headers.reset(list);

  // The same protocol list limits redirect targets, so an https-only request cannot be redirected
  // to plain http.
  const char* protocols = r.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // curl then uses no signals for its timers, as this process runs it on its own thread.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
  // A server that takes the connection but never finishes the handshake sends
  // nothing the stall check could see: the connect limit covers that time.
  if (r.stall_limit.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.stall_limit.count() * 1000));
  if (!r.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, r.user_agent.c_str());
  if (t.headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers.get());
  // The extra bundle replaces the default file; the system's certificate
  // folder stays in force, so both are trusted.
  if (!r.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.extra_ca_file.c_str());
  return {};
}

// The one thread that drives every transfer of the process.
class Network {
 public:
  // The thread captures this, so the Network must outlive it, which the leaked instance in
  // network() ensures.
  Network() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    std::thread([this] { loop(); }).detach();
  }

  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(t));
    }
    // Interrupts curl_multi_poll so a new transfer starts without waiting for the poll's time-out.
    curl_multi_wakeup(multi_);
  }

 private:
  void loop() {
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      {
        std::lock_guard lock(mutex_);
        // The queue is swapped out under the lock and the transfers are added after it is
        // released.
        fresh.swap(incoming_);
      }
      for (auto& t : fresh) add(std::move(t));

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      // Drains every finished transfer curl has queued in this round.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left))
        if (msg->msg == CURLMSG_DONE) complete(msg->easy_handle, msg->data.result);

      auto now = Clock::now();
      std::vector<CURL*> ended;
      for (auto& [handle, t] : active_) {
        auto limit = t->request.stall_limit;
        // Abandonment is checked first; the stall check needs a positive limit and a made
        // connection.
        if (t->request.abandoned && t->request.abandoned())
          t->abandoned = true;
        else if (limit.count() > 0 && t->connected && now - t->last_byte >= limit)
          t->stalled = true;
        else
          continue;
        // Handles are collected first because complete erases from active_, which would break this
        // loop.
        ended.push_back(handle);
      }
      // The code passed is unused by outcome here, since the abandoned or stalled flag decides the
      // text.
      for (CURL* handle : ended) complete(handle, CURLE_OPERATION_TIMEDOUT);

      // Wakes for socket activity, curl's own timers, a new request, or the stall check.
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  // A transfer that cannot be configured or added is finished at once with the error, never
  // entering active_.
  void add(std::unique_ptr<Transfer> t) {
    if (auto ok = configure(*t); !ok) return finish(std::move(t), fail(ok.error()));
    CURL* handle = t->curl.get();
    if (curl_multi_add_handle(multi_, handle) != CURLM_OK)
      return finish(std::move(t), fail("error sending request for url (" + t->request.url + "): the HTTP client could not start it"));
    active_.emplace(handle, std::move(t));
  }

  // A handle no longer in active_ is ignored, and each one is erased before its finish runs, so
  // each transfer is finished once.
  void complete(CURL* handle, CURLcode code) {
    auto it = active_.find(handle);
    if (it == active_.end()) return;
    auto t = std::move(it->second);
    active_.erase(it);
    // Removed from the multi handle before outcome reads its status and before it is destroyed.
    curl_multi_remove_handle(multi_, handle);
    auto result = t->outcome(code);
    finish(std::move(t), std::move(result));
  }

  // The transfer (and any buffer it still holds) is gone before its owner hears back.
  static void finish(std::unique_ptr<Transfer> t, Result<Response> result) {
    // The callback is taken out first so that it survives the Transfer's destruction.
    Finish done = std::move(t->finish);
    t.reset();
    // An exception from the callback is dropped so that the network thread keeps running.
    try {
      done(std::move(result));
    } catch (...) {
    }
  }

  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  // Guarded by mutex_; the only state shared between callers and the network thread.
  std::vector<std::unique_ptr<Transfer>> incoming_;
  // Touched only on the network thread, so it needs no lock.
  std::map<CURL*, std::unique_ptr<Transfer>> active_;
};

// Never destroyed: its thread runs until the process ends.
Network& network() {
  // Created on the first request, with its thread; the static's initialization happens only once.
  static Network* instance = new Network();
  return *instance;
}

void submit(Request request, ChunkCallback on_chunk, Finish finish) {
  auto t = std::make_unique<Transfer>();
  t->request = std::move(request);
  t->on_chunk = std::move(on_chunk);
  t->finish = std::move(finish);
  network().submit(std::move(t));
}

}  // namespace

// The caller's callback runs through runtime::spawn, never on the network thread, so it may block
// without holding up other transfers.
void start(Request request, Done done, ChunkCallback on_chunk) {
  submit(std::move(request), std::move(on_chunk), [done = std::move(done)](Result<Response> result) mutable {
    runtime::spawn([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
  });
}

Result<Response> get(const Request& request, const ChunkCallback& on_chunk) {
  // Held through a shared_ptr because the callback must be copyable for std::function and a
  // promise is not.
  auto promise = std::make_shared<std::promise<Result<Response>>>();
  auto future = promise->get_future();
  submit(request, on_chunk, [promise](Result<Response> result) { promise->set_value(std::move(result)); });
  // Blocks the calling thread until the network thread finishes the transfer.
  return future.get();
}

// Standard reason phrases for known codes; any other code gives "<unknown status code>".
std::string reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "<unknown status code>";
  }
}

}  // namespace shell::http
