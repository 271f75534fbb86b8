/*
 * Answers requests for the local scheme from the given assets. Only the host localhost is served,
 * and its path ("/" when empty) goes to Assets::serve. Any other request, and any serve that
 * throws or finds nothing, gets a 404 with a plain-text body. The type and length are set on the
 * response and also as HTTP headers.
 */
#include "shell/gtk/local_scheme.h"

#include <optional>
#include <string>

#include "shell/core/app.h"
#include "shell/gtk/gobject_ptr.h"

namespace shell::gtk {

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* assets = static_cast<const Assets*>(data);
  std::optional<Assets::Served> served;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  if (uri) {
    // Any other host falls through to the 404 answer.
    if (g_strcmp0(g_uri_get_host(uri), "localhost") == 0) {
      const char* path = g_uri_get_path(uri);
      try {
        served = assets->serve(path && *path ? path : "/");
      } catch (...) {
        served.reset();
      }
    }
    g_uri_unref(uri);
  }
  // The stream takes the decompressed file over instead of a copy of it.
  auto* body = new std::string(served ? std::move(served->bytes) : std::string("Not Found"));
  // For a 404 the body is "Not Found", so Content-Length reads 9.
  const std::string length = std::to_string(body->size());
  // The GBytes frees the string once its last reference goes. g_autoptr drops this reference when
  // the function returns, while the memory stream holds its own.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                       [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  auto stream = adopt_gobject(g_memory_input_stream_new_from_bytes(bytes));
  auto response = adopt_gobject(webkit_uri_scheme_response_new(stream.get(), gint64(g_bytes_get_size(bytes))));
  std::string type = served ? std::string(served->content_type) : "text/plain";
  webkit_uri_scheme_response_set_status(response.get(), served ? 200 : 404, served ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  // Pages read the type from the headers (fetch); without them it is null there.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Content-Length", length.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void serve_local_scheme(WebKitWebContext* context, const Assets* assets) {
  const std::string scheme(local_scheme);
  // There is no destroy function, so the context never frees the assets; they stay the caller's.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, const_cast<Assets*>(assets),
                                         nullptr);
  // Not "local": module scripts from a local scheme do not load.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace shell::gtk
