#pragma once
// Downloads of the web views. Left to itself the engine saves every download
// into the home folder under the name the page suggests; here each one is
// judged first, and what is allowed goes to the user's download folder.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace shell::gtk {

// What the backend knows of the web view a download came from.
struct DownloadSource {
  std::string window_label;
  std::string allowed;       // the window's download origin; empty allows none
  std::string document_url;  // the main document the view has committed
};
using DownloadSourceLookup = std::function<std::optional<DownloadSource>(WebKitWebView*)>;

// Takes over every download of the context's web views, for the life of the
// context. A refused download is cancelled before a byte is written and
// leaves one line on standard error. An allowed one is written under a
// temporary name in the download folder and renamed, never over an existing
// file, once complete.
void take_over_downloads(WebKitWebContext* context, DownloadSourceLookup source_of);

}  // namespace shell::gtk
