#pragma once
// The local scheme ("dovra://localhost/..."): the pages embedded in the
// client, served to every web view of a context.
#include <webkit2/webkit2.h>

#include "shell/core/assets.h"

namespace shell::gtk {

// Serves `assets`, which must outlive the context, under the local scheme,
// which pages treat as secure and which may answer cross-origin requests.
void serve_local_scheme(WebKitWebContext* context, const Assets* assets);

}  // namespace shell::gtk
