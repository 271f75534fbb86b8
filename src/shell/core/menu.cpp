// Menus and their accelerators: one notation for every menu, which the tray
// reads too.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/ascii.h"
#include "shell/base/split.h"
#include "shell/core/app.h"

namespace shell {

Result<MenuItem> App::create_menu_item(MenuItem item) const {
  if (item.accelerator) {
    if (auto ok = parse_accelerator(*item.accelerator); !ok) return fail(ok.error());
  }
  return item;
}

Result<Menu> App::create_menu(std::vector<MenuEntry> entries) const { return Menu{std::move(entries)}; }

namespace {

// The key as the notation spells it, or nothing.
std::optional<std::string> accelerator_key(std::string_view text) {
  if (text.size() == 1 && text[0] > ' ' && text[0] < 0x7f) {
    if (text[0] == '+') return "Plus";
    return std::string(1, text[0] >= 'a' && text[0] <= 'z' ? static_cast<char>(text[0] - 'a' + 'A') : text[0]);
  }
  for (std::string_view name : accelerator_key_names)
    if (ascii_equal_ignoring_case(text, name)) return std::string(name);
  // F1 to F24, without a leading zero.
  if (text.size() >= 2 && text.size() <= 3 && ascii_lower(text[0]) == 'f' && text[1] >= '1' && text[1] <= '9') {
    int number = text[1] - '0';
    if (text.size() == 3) {
      if (text[2] < '0' || text[2] > '9') return std::nullopt;
      number = number * 10 + (text[2] - '0');
    }
    if (number <= 24) return "F" + std::to_string(number);
  }
  return std::nullopt;
}

}  // namespace

Result<Accelerator> parse_accelerator(std::string_view text) {
  if (text.empty()) return fail("invalid accelerator: empty");
  // The last "+" separates the key, except that a "+" right after a separator
  // (or alone) is the plus key itself: "Ctrl++".
  const size_t cut = text.ends_with("++") ? text.size() - 2 : text == "+" ? std::string_view::npos : text.rfind('+');
  const std::string_view key = cut == std::string_view::npos ? text : text.substr(cut + 1);
  if (key.empty()) return fail("invalid accelerator: no key in `" + std::string(text) + "`");
  Accelerator acc;
  if (cut != std::string_view::npos) {
    for (std::string_view part : split(text.substr(0, cut), '+')) {
      std::string m = ascii_lowered(part);
      if (m == "cmdorctrl" || m == "commandorcontrol" || m == "ctrl" || m == "control")
        acc.control = true;
      else if (m == "shift")
        acc.shift = true;
      else if (m == "alt" || m == "option")
        acc.alt = true;
      else if (m == "super" || m == "cmd" || m == "command" || m == "meta")
        acc.super = true;
      else if (m.empty())
        return fail("invalid accelerator: a modifier is missing in `" + std::string(text) + "`");
      else
        // AltGr too: it is no Alt (Windows reads it as Ctrl+Alt), and a tray host has no such modifier.
        return fail("invalid accelerator: unknown modifier `" + std::string(part) + "`");
    }
  }
  auto name = accelerator_key(key);
  if (!name) return fail("invalid accelerator: unknown key `" + std::string(key) + "`");
  acc.key = std::move(*name);
  return acc;
}

}  // namespace shell
