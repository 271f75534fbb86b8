/*
 * Fetches a URL with one libcurl easy handle per call and appends the body to a Response through
 * write_body, telling an optional callback the size of each chunk and the announced total. curl's
 * global state is set up once before the first handle is made. A transport failure becomes the
 * error text, while any HTTP status is a success. reason_phrase maps a status to its standard
 * phrase.
 */
#include "shell/http.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace shell::http {
namespace {

// std::call_once makes concurrent first calls set curl up exactly once, and every later call
// returns at once.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The write target handed to curl: the handle to ask for the announced length, the body to grow
// and the caller's callback, all owned by get and used only during curl_easy_perform.
struct Sink {
  CURL* curl = nullptr;
  std::string* body = nullptr;
  const ChunkCallback* on_chunk = nullptr;
};

// curl delivers size * count bytes per call, and any return other than that count stops the
// transfer with a write error.
size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  try {
    sink->body->append(data, n);
  } catch (...) {
    return 0;  // out of memory: curl reports a write error
  }
  // An empty std::function counts as no callback.
  if (sink->on_chunk && *sink->on_chunk) {
    curl_off_t total = -1;
    std::optional<uint64_t> announced;
    // curl reports -1 while no Content-Length is known, so the total stays empty then.
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) == CURLE_OK && total >= 0)
      announced = static_cast<uint64_t>(total);
    (*sink->on_chunk)(n, announced);
  }
  return n;
}

}  // namespace

Result<Response> get(const Request& request, const ChunkCallback& on_chunk) {
  global_init();
  // Freed on every return below, on success or failure.
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  auto failure = [&](std::string detail) {
    return fail("error sending request for url (" + request.url + "): " + detail);
  };
  if (!curl) return failure("the HTTP client could not be created");

  Response response;
  Sink sink{curl.get(), &response.body, &on_chunk};
  // curl writes its detailed message here on failure, so it must live until curl_easy_perform
  // returns.
  char errbuf[CURL_ERROR_SIZE] = {0};

  struct curl_slist* headers = nullptr;
  // curl_slist_append copies each line, so the temporary string may go at once.
  for (const auto& [name, value] : request.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);

  CURL* c = curl.get();
  const char* protocols = request.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  // The same list applies to redirects, so with https_only an http redirect target is refused as
  // well as an http first URL.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  // The eleventh redirect in a row fails the transfer.
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // Keeps curl from installing signal handlers, which a multithreaded process cannot share.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (!request.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
  // The extra bundle replaces the default file; the system's certificate
  // folder stays in force, so both are trusted.
  if (!request.extra_ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.extra_ca_file.c_str());

  CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) {
    std::string detail = curl_easy_strerror(code);
    // The detail is curl's generic text for the code, followed by its specific message when it
    // wrote one.
    if (errbuf[0] != '\0') detail += std::string(": ") + errbuf;
    return failure(detail);
  }
  // Read only after a completed transfer, so a 404 or a 500 comes back as a Response, not as an
  // error.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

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
    // Any status not listed, such as 299 or 600.
    default: return "<unknown status code>";
  }
}

}  // namespace shell::http
