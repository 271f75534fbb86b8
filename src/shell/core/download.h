#pragma once
// What a page may save into the user's download folder, and under which name.
// Nothing here touches a file: the backend learns who started a download and
// what it suggests, asks these, and writes.
#include <string>
#include <string_view>

namespace shell {

// A window allows downloads to documents of one origin (`allowed`: a URL whose
// origin counts; empty allows none). The window's committed document must be
// of that origin, and so must what is downloaded: fetched from it, or a blob:
// a document of it made. The engine does not say which frame started a
// download, so a frame of another origin inside that document shows only in
// the address it downloads from; data: and other opaque addresses could come
// from any frame and are refused.
bool download_allowed(std::string_view allowed, std::string_view document_url, std::string_view request_url);

// The name a page suggests, reduced to one plain file name: no folder parts,
// no leading dot or space, no control or direction-changing characters, valid
// UTF-8, a length any file system takes; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The n-th name to try when `name` is taken: "report.csv", 2 -> "report (2).csv".
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace shell
