// The release client's update settings, fixed when it is built.
#include "updates.h"

#ifndef DOVRA_UPDATE_ENDPOINT
#error "DOVRA_UPDATE_ENDPOINT must be defined by the build"
#endif
#ifndef DOVRA_EXTRA_CA_FILE
#define DOVRA_EXTRA_CA_FILE ""
#endif

namespace dovra_derez::updates {

const BuildSettings& build_settings() {
  static const BuildSettings settings{DOVRA_UPDATE_ENDPOINT, DOVRA_EXTRA_CA_FILE, std::nullopt};
  return settings;
}

}  // namespace dovra_derez::updates
