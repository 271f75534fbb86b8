#pragma once
// Text cut at every separator. Empty pieces are kept, so callers can tell
// "1..2" from "1.2" and "" from nothing.
#include <string_view>
#include <vector>

namespace shell {

inline std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace shell
