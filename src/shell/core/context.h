#pragma once
// The application context the shell keeps for the life of the process.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/core/acl.h"
#include "shell/core/assets.h"
#include "shell/platform/image.h"
#include "shell/url/url.h"
#include "shell/core/version.h"

namespace shell {

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::optional<Url> dev_url;
  std::string frontend_dist;
  std::vector<std::string> installer_icons;
  std::map<std::string, nlohmann::ordered_json> plugins;  // facility settings by facility name

  // The facility's settings, or nothing when it has none.
  const nlohmann::ordered_json* plugin_config(std::string_view facility) const;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Context {
  Config config;
  Assets assets;
  std::optional<Image> default_window_icon;
  PackageInfo package;
  std::string pattern = "brownfield";
  acl::Tables acl;
};

}  // namespace shell
