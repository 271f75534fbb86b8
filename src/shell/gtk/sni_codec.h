#pragma once
// Conversions for the StatusNotifierItem and dbusmenu exports; they need
// neither a display nor a bus.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"
#include "shell/platform/image.h"

namespace shell::gtk {

// ARGB32 in network byte order (A, R, G, B per pixel), as IconPixmap wants;
// empty when the image's size and data disagree.
std::vector<uint8_t> argb32_network_order(const Image& image);

// "CmdOrCtrl+Q" -> {{"Control", "q"}}: dbusmenu's "shortcut" property, one
// key combination of modifier names and the key by its GDK name, which is
// what a host reads it with.
std::vector<std::vector<std::string>> dbusmenu_shortcut(const Accelerator& accelerator);

// dbusmenu labels read "_" as an access-key mark; a literal one is doubled.
std::string dbusmenu_label(std::string_view text);

}  // namespace shell::gtk
