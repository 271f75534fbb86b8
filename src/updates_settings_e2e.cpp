// Update settings of the end-to-end test build only: the test run chooses the
// manifest address, the CA it trusts and the signing key, because its local
// HTTPS server and key pair are made when the test starts. Never linked into
// the release client.
#include <cstdlib>

#include "updates.h"

namespace dovra_derez::updates {
namespace {

std::string from_env(const char* name, std::string fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::string(value) : fallback;
}

}  // namespace

const BuildSettings& build_settings() {
  static const BuildSettings settings = [] {
    BuildSettings s;
    s.endpoint = from_env("DOVRA_E2E_UPDATE_ENDPOINT", "https://127.0.0.1:9/latest.json");
    s.extra_ca_file = from_env("DOVRA_E2E_CA_FILE", "");
    if (const char* key = std::getenv("DOVRA_E2E_UPDATE_PUBKEY"); key && *key) s.pubkey = key;
    return s;
  }();
  return settings;
}

}  // namespace dovra_derez::updates
