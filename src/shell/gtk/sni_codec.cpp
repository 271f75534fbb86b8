#include "shell/gtk/sni_codec.h"

#include "shell/base/ascii.h"

namespace shell::gtk {
namespace {

// dbusmenu modifier names by the accelerator's spelling (case-insensitive).
std::string modifier_name(std::string_view token) {
  auto t = ascii_lowered(token);
  if (t == "cmdorctrl" || t == "commandorcontrol" || t == "ctrl" || t == "control") return "Control";
  if (t == "shift") return "Shift";
  if (t == "alt" || t == "option" || t == "altgr") return "Alt";
  if (t == "super" || t == "meta" || t == "cmd" || t == "command") return "Super";
  return "";
}

}  // namespace

std::vector<uint8_t> argb32_network_order(const Image& image) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
  std::vector<uint8_t> out(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

std::vector<std::vector<std::string>> dbusmenu_shortcut(std::string_view accelerator) {
  std::vector<std::string> combination;
  std::string key;
  size_t start = 0;
  while (start <= accelerator.size()) {
    size_t plus = accelerator.find('+', start);
    // A trailing "+" after "+" is the plus key itself ("Ctrl++").
    if (plus == start && plus + 1 == accelerator.size()) plus = std::string_view::npos;
    auto token = accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    if (plus == std::string_view::npos) {
      key = token.size() == 1 ? ascii_lowered(token) : std::string(token);
      break;
    }
    auto name = modifier_name(token);
    if (name.empty()) return {};
    combination.push_back(name);
    start = plus + 1;
  }
  if (key.empty()) return {};
  combination.push_back(key);
  return {combination};
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace shell::gtk
