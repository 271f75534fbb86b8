#include "context/context.h"

#include <gtest/gtest.h>

#include "build_settings.h"

using dovra_derez::context::build_app_context;

TEST(AppContext, FacilitySettings) {
  auto ctx = build_app_context(shell::Assets{});
  const auto& c = ctx.config;
  EXPECT_EQ(c.plugins.size(), 2u);
  ASSERT_NE(c.plugin_config("deep-link"), nullptr);
  EXPECT_EQ(c.plugin_config("deep-link")->dump(), R"({"desktop":{"schemes":["vevezedide"]}})");
  ASSERT_NE(c.plugin_config("updater"), nullptr);
  const auto& pubkey = (*c.plugin_config("updater"))["pubkey"];
  ASSERT_TRUE(pubkey.is_string());
  EXPECT_EQ(pubkey.get<std::string>().size(), 152u);
  EXPECT_EQ(pubkey.get<std::string>(), dovra_derez::build_settings::update_pubkey());
  for (const char* none : {"notification", "opener", "single-instance", "Deep-Link", ""})
    EXPECT_EQ(c.plugin_config(none), nullptr) << none;
}

TEST(AppContext, EmbeddedTableIsStoredUnchanged) {
  static const unsigned char bytes[] = {0};
  static const shell::EmbeddedFile files[] = {{"/a.html", bytes, 1, 1}};
  static const std::string_view hashes[] = {"'sha256-x'"};
  shell::Assets assets{files, hashes, {}};
  auto ctx = build_app_context(assets);
  ASSERT_EQ(ctx.assets.files.size(), 1u);
  EXPECT_EQ(ctx.assets.files.data(), files);
  EXPECT_EQ(ctx.assets.script_hashes.data(), hashes);
}
