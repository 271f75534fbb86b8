/*
 * Builds the client's shell context from compiled-in values: configuration, assets, window icon,
 * package record and access-control tables. Values that must parse go through DOVRA_EXPECT, which
 * turns a failed Result into a runtime_error naming the value, source file and line, so a broken
 * constant ends start-up.
 */
#include "context/context.h"

#include <stdexcept>

#include "build_settings.h"
#include "context/acl_tables.h"
#include "shell/core/app.h"
#include "shell/platform/icon.h"
#include "shell/url/url.h"
#include "shell/core/version.h"

namespace dovra_derez::context {

namespace {

// Takes the Result by value and moves the held value out on success; the macro supplies __FILE__
// and __LINE__ from the call site, so the message points at the value, not at this template.
template <class T>
T expect(shell::Result<T> value, const char* what, const char* file, int line) {
  if (!value)
    throw std::runtime_error(std::string(what) + ": " + value.error() + " at " + file + ":" + std::to_string(line));
  return std::move(*value);
}
#define DOVRA_EXPECT(value, what) expect((value), (what), __FILE__, __LINE__)

// The CMake project's version.
constexpr std::string_view version = DOVRA_VERSION;

}  // namespace

shell::Context build_app_context(shell::Assets assets) {
  shell::Context ctx;
  auto& config = ctx.config;
  config.product_name = std::string(product_name);
  config.version = std::string(version);
  config.identifier = std::string(identifier);
  config.dev_url = DOVRA_EXPECT(shell::parse_url("http://localhost:3000/"), "the development server address parses");
  config.frontend_dist = "../dist-desktop";
  config.installer_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                            "icons/icon.ico"};
  // The deep-link configuration nests the scheme as desktop.schemes, a one-element array.
  config.plugins.emplace("deep-link", shell::Json{{"desktop", shell::Json{{"schemes", shell::Json::array({std::string(deep_link_scheme)})}}}});
  config.plugins.emplace("updater", shell::Json{{"pubkey", std::string(build_settings::update_pubkey())}});

  ctx.assets = std::move(assets);
  ctx.default_window_icon = shell::platform::load_default_window_icon();

  ctx.package.name = config.product_name;
  // config.version keeps the text and package.version its parsed form; both come from the same
  // DOVRA_VERSION.
  ctx.package.version = DOVRA_EXPECT(shell::parse_version(version), "the package version parses");
  ctx.package.authors = "you";
  ctx.package.description = "Dovra Varir App";
  ctx.package.package_name = "dovra-cloud";

  ctx.pattern = "brownfield";
  // build_acl_tables may throw; the exception is not caught here and reaches the caller like a
  // DOVRA_EXPECT failure.
  ctx.acl = build_acl_tables();
  return ctx;
}

}  // namespace dovra_derez::context
