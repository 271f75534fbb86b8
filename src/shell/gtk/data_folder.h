#pragma once
// The web views' data folder holds the agent's session cookies and the web
// application's storage: nobody but its owner may read it.
#include <string>

namespace shell::gtk {

// Makes the folder where missing and owner-only (0700) where it is already,
// whatever mode an older client or the user gave it, and the cookie database
// inside owner-only (0600), made so before the engine first opens it. False,
// with one line on standard error, when the folder cannot be made or kept to
// its owner: the session must not be kept there.
bool make_private_data_folder(const std::string& folder);

}  // namespace shell::gtk
