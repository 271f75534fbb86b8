#pragma once
// minisign signatures of update packages, checked with libsodium.
#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace shell::updater {

inline constexpr std::string_view invalid_minisign_text = "Invalid encoding in minisign data";
inline constexpr std::string_view unsupported_algorithm_text =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view other_key_text =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view verification_failed_text = "The signature verification failed";

// Verifies `data` against a signature made by the key. Both are the Base64
// text of a whole minisign file (public key, signature). Prehashed ("ED",
// BLAKE2b-512) and legacy ("Ed") signatures are accepted. When the trusted
// comment has a "version:" field, it must name `offered_version` (leading
// "v"s ignored on both sides).
Status verify_update_signature(std::string_view data, std::string_view pubkey_base64,
                               std::string_view signature_base64, std::string_view offered_version);

}  // namespace shell::updater
