#pragma once
// The compiled-in access-control tables: the application's permissions, the
// shell facilities' permissions, and the static grants of the pop-up window.
#include "shell/acl.h"

namespace dovra_derez::context {

// Fatal (stderr, exit 101) only if a compiled-in label pattern does not
// compile, which is a programming error.
shell::acl::Tables build_acl_tables();

}  // namespace dovra_derez::context
