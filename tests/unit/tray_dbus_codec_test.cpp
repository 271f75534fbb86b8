/*
 * Tests the encoders that turn shell data into what the tray host receives over D-Bus. Icon pixels
 * go from RGBA to ARGB32 in network byte order. Accelerator text goes through
 * shell::parse_accelerator into a dbusmenu shortcut of modifier names followed by a key name.
 * Labels have their underscores doubled. One test runs every key the notation knows through
 * gtk_accelerator_parse, to confirm each produced name is one GTK recognises.
 */
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "shell/gtk/sni_codec.h"

using shell::gtk::argb32_network_order;
using shell::gtk::dbusmenu_label;
using shell::gtk::dbusmenu_shortcut;

TEST(TrayIconPixmap, RgbaBecomesArgbInNetworkOrder) {
  // In a 2x1 image each pixel's alpha byte moves to the front: 11 22 33 44 becomes 44 11 22 33.
  shell::Image image{2, 1, {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xFF}};
  EXPECT_EQ(argb32_network_order(image), (std::vector<uint8_t>{0x44, 0x11, 0x22, 0x33, 0xFF, 0xAA, 0xBB, 0xCC}));
  // Size and data that disagree give no image rather than a torn one.
  EXPECT_TRUE(argb32_network_order(shell::Image{2, 2, image.rgba}).empty());
  EXPECT_TRUE(argb32_network_order(shell::Image{}).empty());
}

// One notation, from a menu item's text to what the tray host is sent.
TEST(MenuAccelerator, FromTheNotationToTheTrayShortcut) {
  struct Case {
    const char* text;
    std::vector<std::string> keys;  // the dbusmenu combination
    std::string error = "";
  };
  // Modifiers come out in the fixed order Control, Shift, Alt, Super, whatever their order in the
  // text. Repeats collapse, so Cmd+Command+Super gives one Super, and CmdOrCtrl becomes Control.
  // Keys become host names such as q, plus, Page_Down and Return. A lone "+" or a "+" after the
  // separator is the plus key. "++" and "+Q" are rejected because a modifier is missing.
  const Case cases[] = {
      {"CmdOrCtrl+Q", {"Control", "q"}},
      {"commandorcontrol+q", {"Control", "q"}},
      {"SHIFT+option+Meta+control+F5", {"Control", "Shift", "Alt", "Super", "F5"}},
      {"Cmd+Command+Super+f24", {"Super", "F24"}},
      {"Ctrl++", {"Control", "plus"}},
      {"Ctrl+Shift+plus", {"Control", "Shift", "plus"}},
      {"+", {"plus"}},
      {"Alt+PageDown", {"Alt", "Page_Down"}},
      {"Super+space", {"Super", "space"}},
      {"Ctrl+enter", {"Control", "Return"}},
      {"Ctrl+,", {"Control", "comma"}},
      {"Ctrl+-", {"Control", "minus"}},
      {"Q", {"q"}},
      {"", {}, "invalid accelerator: empty"},
      {"Ctrl+", {}, "invalid accelerator: no key in `Ctrl+`"},
      {"Hyper+Q", {}, "invalid accelerator: unknown modifier `Hyper`"},
      {"AltGr+Q", {}, "invalid accelerator: unknown modifier `AltGr`"},
      {"Ctrl+Q+Shift", {}, "invalid accelerator: unknown modifier `Q`"},
      {"++", {}, "invalid accelerator: a modifier is missing in `++`"},
      {"Ctrl+++", {}, "invalid accelerator: a modifier is missing in `Ctrl+++`"},
      {"+Q", {}, "invalid accelerator: a modifier is missing in `+Q`"},
      {"Ctrl+PgUp", {}, "invalid accelerator: unknown key `PgUp`"},
      {"Ctrl+F25", {}, "invalid accelerator: unknown key `F25`"},
      {"Ctrl+F05", {}, "invalid accelerator: unknown key `F05`"},
      {"Ctrl+ ", {}, "invalid accelerator: unknown key ` `"},
      {"Ctrl+\xC3\xA9", {}, "invalid accelerator: unknown key `\xC3\xA9`"},
  };
  for (const auto& c : cases) {
    auto parsed = shell::parse_accelerator(c.text);
    // An empty error string stands for success, so one comparison checks both the accepted and the
    // rejected cases.
    EXPECT_EQ(parsed ? "" : parsed.error(), c.error) << c.text;
    if (parsed) {
      // The shortcut is a list of combinations, and each accepted text here gives exactly one.
      EXPECT_EQ(dbusmenu_shortcut(*parsed), std::vector<std::vector<std::string>>{c.keys}) << c.text;
    }
  }
}

// A host reads the key with gtk_accelerator_parse: every key the notation
// has must come out as a name it knows, or the host shows no shortcut.
TEST(MenuAccelerator, EveryKeyReachesTheHostAsAKeyItKnows) {
  // The keys tried are the named ones, F1 to F24, and every printable ASCII character from '!' to
  // '~'.
  std::vector<std::string> keys(std::begin(shell::accelerator_key_names), std::end(shell::accelerator_key_names));
  for (int n = 1; n <= 24; ++n) keys.push_back("F" + std::to_string(n));
  for (char c = '!'; c <= '~'; ++c) keys.emplace_back(1, c);
  for (const auto& key : keys) {
    auto parsed = shell::parse_accelerator("Ctrl+" + key);
    ASSERT_TRUE(parsed) << key << ": " << parsed.error();
    const auto shortcut = dbusmenu_shortcut(*parsed);
    guint keyval = 0;
    GdkModifierType modifiers{};
    // Only the last name of the first combination, the key, is parsed. A keyval of 0 means GTK did
    // not recognise it.
    gtk_accelerator_parse(shortcut.at(0).back().c_str(), &keyval, &modifiers);
    EXPECT_NE(keyval, 0u) << key << " -> " << shortcut.at(0).back();
  }
}

TEST(TrayMenuLabel, UnderscoresAreLiteral) {
  EXPECT_EQ(dbusmenu_label("Open dovra.derez"), "Open dovra.derez");
  // Each underscore is doubled, so a host reading underscores as mnemonic markers shows them
  // literally. Other text, including U+2026, passes through unchanged.
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(dbusmenu_label("Permissions\u2026"), "Permissions\u2026");
}
