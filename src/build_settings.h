#pragma once
// Values fixed when the client is built. Each client executable links one
// variant: the release client the cache variables' values, the local client
// (./dev run and the end-to-end tests) the loopback stand-ins.
#include <string_view>

namespace dovra_derez::build_settings {

std::string_view app_url();          // DOVRA_APP_URL
std::string_view platform_url();     // DOVRA_PLATFORM_URL
std::string_view update_endpoint();  // DOVRA_UPDATE_ENDPOINT
std::string_view update_pubkey();    // Base64 of the minisign public-key file
std::string_view extra_ca_file();    // "" in the release client

}  // namespace dovra_derez::build_settings
