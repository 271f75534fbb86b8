#pragma once
// Toolkit-free conversions for the StatusNotifierItem and dbusmenu exports.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/platform/image.h"

namespace shell::gtk {

// ARGB32 in network byte order (A, R, G, B per pixel), as IconPixmap wants;
// empty when the image's size and data disagree.
std::vector<uint8_t> argb32_network_order(const Image& image);

// "CmdOrCtrl+Q" -> {{"Control", "q"}}: dbusmenu's "shortcut" property, one
// key combination of modifier names and a key. Empty when it has no key.
std::vector<std::vector<std::string>> dbusmenu_shortcut(std::string_view accelerator);

// dbusmenu labels read "_" as an access-key mark; a literal one is doubled.
std::string dbusmenu_label(std::string_view text);

}  // namespace shell::gtk
