/*
 * Converts what the tray is given into the forms its D-Bus exports carry: an RGBA image into
 * ARGB32 bytes, an accelerator into dbusmenu's shortcut list, and a label into dbusmenu's escaped
 * text. Each function works on plain values only.
 */
#include "shell/gtk/sni_codec.h"

#include <gdk/gdk.h>

#include <utility>

namespace shell::gtk {
namespace {

// The key's GDK name: hosts read the key with gtk_accelerator_parse, which
// knows "plus" and "Page_Up" but neither "+" nor "PageUp".
std::string gdk_key_name(const std::string& key) {
  // A one-character key goes through its Unicode keyval and is lowercased before naming, so "Q"
  // yields "q"; a character GDK cannot name yields "".
  if (key.size() == 1) {
    const char* name = gdk_keyval_name(gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0]))));
    return name ? name : "";
  }
  static constexpr std::pair<std::string_view, std::string_view> renamed[] = {
      {"Plus", "plus"},           {"Space", "space"},      {"Enter", "Return"},
      {"Backspace", "BackSpace"}, {"PageUp", "Page_Up"}, {"PageDown", "Page_Down"}};
  for (auto [ours, gdk] : renamed)
    if (key == ours) return std::string(gdk);
  return key;  // Tab, Escape, Home, F1 and the rest are GDK's names too
}

}  // namespace

std::vector<uint8_t> argb32_network_order(const Image& image) {
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  // Zero pixels, or data that is not exactly four bytes per pixel, yields an empty result.
  if (pixels == 0 || image.rgba.size() != pixels * 4) return {};
  std::vector<uint8_t> out(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.rgba[i * 4];
    // Each RGBA pixel is rotated so alpha leads: (10, 20, 30, 255) becomes (255, 10, 20, 30).
    out[i * 4 + 0] = p[3];
    out[i * 4 + 1] = p[0];
    out[i * 4 + 2] = p[1];
    out[i * 4 + 3] = p[2];
  }
  return out;
}

std::vector<std::vector<std::string>> dbusmenu_shortcut(const Accelerator& accelerator) {
  std::vector<std::string> combination;
  if (accelerator.control) combination.emplace_back("Control");
  if (accelerator.shift) combination.emplace_back("Shift");
  if (accelerator.alt) combination.emplace_back("Alt");
  if (accelerator.super) combination.emplace_back("Super");
  combination.push_back(gdk_key_name(accelerator.key));
  // Always exactly one combination, with the modifiers in a fixed order and the key last.
  return {combination};
}

std::string dbusmenu_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out.push_back(c);
    // "Save_As" becomes "Save__As", which a host shows as "Save_As".
    if (c == '_') out.push_back('_');
  }
  return out;
}

}  // namespace shell::gtk
