/*
 * Serves the embedded frontend by exact path. Lookup is a binary search over a span sorted by
 * path, and the matching entry is Brotli-decompressed into a fresh string on every request.
 * serve() tries its fallback names in order and labels the first hit with a content type taken
 * from its extension.
 */
#include "shell/core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace shell {
namespace {

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// Starts at the recorded size and grows, so a wrong record costs a
// reallocation, never a truncated answer.
std::optional<std::string> decompress(const EmbeddedFile& file) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  // The 64-byte floor keeps the buffer non-empty when the recorded size is zero, since doubling an
  // empty buffer below would never make room.
  std::string out(std::max<std::size_t>(file.original_size, 64), '\0');
  const uint8_t* next_in = file.data;
  std::size_t available_in = file.size;
  std::size_t written = 0;
  for (;;) {
    auto* next_out = reinterpret_cast<uint8_t*>(out.data()) + written;
    std::size_t available_out = out.size() - written;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                      &next_out, nullptr);
    // The decoder advances next_out and shrinks available_out, so the bytes written so far are the
    // buffer size minus what is left: a 64-byte buffer with 10 left means 54 written.
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        // Doubling keeps what was already written; the next pass recomputes next_out from written
        // because the resize may have moved the buffer.
        out.resize(out.size() * 2);
        break;
      default:  // truncated input or a malformed stream
        return std::nullopt;
    }
  }
}

const EmbeddedFile* find(std::span<const EmbeddedFile> files, std::string_view path) {
  // This depends on files being sorted by path. lower_bound returns the first entry not less than
  // path, and the equality check below turns a near miss into nullptr.
  const auto it = std::lower_bound(files.begin(), files.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> Assets::get(std::string_view path) const {
  const EmbeddedFile* file = find(files, path);
  if (!file) return std::nullopt;
  return decompress(*file);
}

std::optional<Assets::Served> Assets::serve(std::string_view request_path) const {
  const std::string base(request_path);
  // The first candidate that both exists and decompresses wins. A stored file with a broken stream
  // falls through to the next candidate.
  for (std::string candidate : {base, base + ".html", base + "/index.html", std::string("index.html")}) {
    if (auto bytes = get(candidate)) {
      const auto type = content_type_for(candidate);
      return Served{std::move(candidate), std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kinds[] = {
      {".html", "text/html"},        {".js", "text/javascript"},  {".css", "text/css"},
      {".json", "application/json"}, {".woff2", "font/woff2"},    {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  for (const auto& [extension, type] : kinds) {
    // The first matching suffix in table order decides, e.g. "/app.js" gives "text/javascript".
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace shell
