#pragma once
// The built frontend compiled into the executable: Brotli-compressed files
// keyed by exact path, plus the hashes the content-security policy allows.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct EmbeddedFile {
  std::string_view path;       // "/desktop-launcher.html", always with a leading "/"
  const unsigned char* data;   // Brotli stream
  std::size_t size;            // compressed length
  std::size_t original_size;   // decompressed length
};

struct Assets {
  std::span<const EmbeddedFile> files;  // sorted by path
  std::span<const std::string_view> script_hashes;
  std::map<std::string, std::vector<std::string>> inline_script_hashes;

  // Exact path only; decompressed anew on every call. Nothing when the path
  // is unknown or its data is not a complete Brotli stream.
  std::optional<std::string> get(std::string_view path) const;

  // What the shell serves for a request path: the exact path, then
  // path + ".html", then path + "/index.html", then "index.html".
  struct Served {
    std::string path;
    std::string bytes;
    std::string_view content_type;
  };
  std::optional<Served> serve(std::string_view request_path) const;
};

// Content type by file extension; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view path);

}  // namespace shell
