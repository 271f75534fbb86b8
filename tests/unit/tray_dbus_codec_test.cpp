#include <gtest/gtest.h>

#include "shell/gtk/sni_codec.h"

using shell::gtk::argb32_network_order;
using shell::gtk::dbusmenu_label;
using shell::gtk::dbusmenu_shortcut;

TEST(TrayIconPixmap, RgbaBecomesArgbInNetworkOrder) {
  shell::Image image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}};
  EXPECT_EQ(argb32_network_order(image), (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC}));
  // Size and data that disagree give no image rather than a torn one.
  EXPECT_TRUE(argb32_network_order(shell::Image{2, 2, image.rgba}).empty());
  EXPECT_TRUE(argb32_network_order(shell::Image{}).empty());
}

TEST(TrayMenuShortcut, AcceleratorToDbusmenuKeys) {
  using Keys = std::vector<std::vector<std::string>>;
  struct Case {
    const char* accelerator;
    Keys keys;
  };
  const Case cases[] = {
      {"CmdOrCtrl+Q", {{"Control", "q"}}},
      {"cmdorctrl+q", {{"Control", "q"}}},
      {"Ctrl+Shift+Alt+F4", {{"Control", "Shift", "Alt", "F4"}}},
      {"Super+Space", {{"Super", "Space"}}},
      {"Q", {{"q"}}},
      {"Ctrl++", {{"Control", "+"}}},
      {"Hyper+Q", {}},
      {"Ctrl+", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(dbusmenu_shortcut(c.accelerator), c.keys) << c.accelerator;
}

TEST(TrayMenuLabel, UnderscoresAreLiteral) {
  EXPECT_EQ(dbusmenu_label("Open dovra.derez"), "Open dovra.derez");
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(dbusmenu_label("Permissions\u2026"), "Permissions\u2026");
}
