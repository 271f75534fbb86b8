/*
 * Checks the context that build_app_context() assembles: the compiled-in configuration, package
 * metadata consistent with the configured version, the plugin settings, and the embedded asset
 * table. The asset table passed in is kept as the same arrays, not copied.
 */
#include "context/context.h"

#include <gtest/gtest.h>

#include "build_settings.h"

using dovra_derez::context::build_app_context;

TEST(AppContext, CompiledInValues) {
  // Built with an empty asset table, which shows these values do not depend on the embedded files.
  auto ctx = build_app_context(shell::Assets{});
  const auto& c = ctx.config;
  EXPECT_EQ(c.product_name, "dovra.derez");
  EXPECT_EQ(c.identifier, "derez.dovra.app");
  ASSERT_TRUE(c.dev_url.has_value());
  EXPECT_EQ(c.dev_url->href(), "http://localhost:3000/");
  EXPECT_EQ(c.frontend_dist, "../dist-desktop");
  EXPECT_EQ(c.installer_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                          "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));

  // The package version and the configured text agree (both are the
  // project's: ProductVersion.IsTheProjectsEverywhere).
  const auto& v = ctx.package.version;
  EXPECT_EQ(v.pre, "");
  EXPECT_EQ(v.build, "");
  // Empty pre and build parts mean the formatted package version is plain and must equal the
  // configured version text exactly.
  EXPECT_EQ(v.to_string(), c.version);
  EXPECT_EQ(ctx.package.name, "dovra.derez");
  EXPECT_EQ(ctx.package.authors, "you");
  EXPECT_EQ(ctx.package.description, "Dovra Varir App");
  EXPECT_EQ(ctx.package.package_name, "dovra-cloud");
  EXPECT_EQ(ctx.pattern, "brownfield");
  EXPECT_TRUE(ctx.acl.app_commands_judged);
}

TEST(AppContext, FacilitySettings) {
  auto ctx = build_app_context(shell::Assets{});
  const auto& c = ctx.config;
  EXPECT_EQ(c.plugins.size(), 2u);
  // plugin_config() returns a null pointer for any plugin without settings, with an exact,
  // case-sensitive name; only these two plugins are configured.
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
  // Static storage, so the arrays outlive the context built below.
  static const shell::EmbeddedFile files[] = {{"/a.html", bytes, 1, 1}};
  static const std::string_view hashes[] = {"'sha256-x'"};
  shell::Assets assets{files, hashes, {}};
  auto ctx = build_app_context(assets);
  ASSERT_EQ(ctx.assets.files.size(), 1u);
  // Equal data() pointers show the context refers to the caller's arrays instead of copying them.
  EXPECT_EQ(ctx.assets.files.data(), files);
  EXPECT_EQ(ctx.assets.script_hashes.data(), hashes);
}
