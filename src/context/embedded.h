#pragma once
#include "shell/core/assets.h"

namespace dovra_derez::context {

// The table generated at build time from the built frontend folder.
shell::Assets embedded_assets();

}  // namespace dovra_derez::context
