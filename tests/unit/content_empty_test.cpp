#include <gtest/gtest.h>

#include "context/embedded.h"

// Linked against a table generated from a folder that does not exist.
TEST(EmptyContentTable, IsEmptyAndServesNothing) {
  const shell::Assets assets = dovra_derez::context::embedded_assets();
  EXPECT_TRUE(assets.files.empty());
  EXPECT_TRUE(assets.script_hashes.empty());
  EXPECT_TRUE(assets.inline_script_hashes.empty());
  for (const char* path : {"/desktop-launcher.html", "/desktop-launcher", "/", "index.html"}) {
    EXPECT_FALSE(assets.get(path).has_value()) << path;
    EXPECT_FALSE(assets.serve(path).has_value()) << path;
  }
}
