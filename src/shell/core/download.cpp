#include "shell/core/download.h"

#include <cstdint>
#include <optional>

#include "shell/url/url.h"

namespace shell {

namespace {

// Room under the 255 bytes of a file name for " (n)" and the partial file's suffix.
constexpr size_t max_name_bytes = 200;
constexpr size_t max_extension_bytes = 16;

// One code point from the front of `text`; nullopt for a byte that does not
// start a valid, shortest-form UTF-8 sequence (one byte is consumed then).
std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  auto byte = [&](size_t i) { return uint8_t(text[i]); };
  uint8_t lead = byte(pos);
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    ++pos;
    return lead < 0x80 ? std::optional<char32_t>(lead) : std::nullopt;
  }
  char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      ++pos;
      return std::nullopt;
    }
    cp = (cp << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return std::nullopt;
  }
  pos += length;
  return cp;
}

// Control characters, and those that turn text around or hide in it: a name
// must read as what it is ("exe.txt" spelled backwards is not a text file).
bool unwanted(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x200E || cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// Where the extension starts ("report.csv" -> 6), or npos; a name is never all extension.
size_t extension_at(std::string_view name) {
  size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

// Cuts `text` to at most `bytes` without splitting a character.
std::string_view cut(std::string_view text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (uint8_t(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

void trim_end(std::string& text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
}

}  // namespace

bool download_allowed(std::string_view allowed, std::string_view document_url, std::string_view request_url) {
  if (allowed.empty()) return false;
  auto rule = parse_url(allowed);
  auto document = parse_url(document_url);
  auto request = parse_url(request_url);
  if (!rule || !document || !request) return false;
  Origin origin = url_origin(*rule);
  if (origin.opaque()) return false;
  return url_origin(*document) == origin && url_origin(*request) == origin;
}

std::string safe_download_name(std::string_view suggested) {
  size_t slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);

  std::string name;
  for (size_t pos = 0; pos < suggested.size();) {
    size_t start = pos;
    auto cp = next_code_point(suggested, pos);
    if (!cp)
      name += '_';
    else if (!unwanted(*cp))
      name.append(suggested.substr(start, pos - start));
  }
  size_t lead = name.find_first_not_of(". ");
  name.erase(0, lead == std::string::npos ? name.size() : lead);
  trim_end(name);

  if (name.size() > max_name_bytes) {
    size_t dot = extension_at(name);
    std::string extension;
    if (dot != std::string::npos && name.size() - dot <= max_extension_bytes) extension = name.substr(dot);
    std::string stem(cut(name, max_name_bytes - extension.size()));
    trim_end(stem);
    name = stem.empty() ? std::string(cut(name, max_name_bytes)) : stem + extension;
    trim_end(name);
  }
  return name.empty() ? "download" : name;
}

std::string numbered_download_name(std::string_view name, unsigned n) {
  size_t dot = extension_at(name);
  if (dot == std::string_view::npos) dot = name.size();
  return std::string(name.substr(0, dot)) + " (" + std::to_string(n) + ")" + std::string(name.substr(dot));
}

}  // namespace shell
