#pragma once
// The compiled-in access-control tables: the application's permissions, the
// shell facilities' permissions, and the static grants of the pop-up window.
#include "shell/core/acl.h"

namespace dovra_derez::context {

// Throws only if a compiled-in label pattern does not compile, which is a
// programming error: start-up then ends like any other failure to build the
// application context.
shell::acl::Tables build_acl_tables();

}  // namespace dovra_derez::context
