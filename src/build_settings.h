#pragma once
// Values fixed when the client is built. Each client executable links one
// variant: the release client the cache variables' values, the local client
// (./dev run and the end-to-end tests) the loopback stand-ins.
#include <string_view>

#include "shell/updater/limits.h"

namespace dovra_derez::build_settings {

std::string_view app_url();          // DOVRA_APP_URL
std::string_view platform_url();     // DOVRA_PLATFORM_URL
std::string_view update_endpoint();  // DOVRA_UPDATE_ENDPOINT
std::string_view update_pubkey();    // Base64 of the minisign public-key file
std::string_view extra_ca_file();    // "" in the release client
// The release client keeps the release limits; the local one may be built
// with small ones so its tests stay fast.
shell::updater::Limits update_limits();

}  // namespace dovra_derez::build_settings
