/*
 * Exposes the values the build fixes as macros: the addresses, update key and extra CA file as
 * string views over macro literals, and the update limits. Only DOVRA_LIMIT_MANIFEST_BYTES is
 * tested, so a build defining it must define the other four limit macros too.
 */
#include "build_settings.h"

namespace dovra_derez::build_settings {

std::string_view app_url() { return DOVRA_APP_URL; }
std::string_view platform_url() { return DOVRA_PLATFORM_URL; }
std::string_view update_endpoint() { return DOVRA_UPDATE_ENDPOINT; }
std::string_view update_pubkey() { return DOVRA_UPDATE_PUBKEY; }
std::string_view extra_ca_file() { return DOVRA_EXTRA_CA_FILE; }

shell::updater::Limits update_limits() {
#if defined(DOVRA_LIMIT_MANIFEST_BYTES)
  return shell::updater::Limits{DOVRA_LIMIT_MANIFEST_BYTES, DOVRA_LIMIT_PACKAGE_BYTES, DOVRA_LIMIT_UNPACKED_BYTES,
                                DOVRA_LIMIT_ARCHIVE_ENTRIES, std::chrono::seconds{DOVRA_LIMIT_STALL_SECONDS}};
#else
  return shell::updater::release_limits;
#endif
}

}  // namespace dovra_derez::build_settings
