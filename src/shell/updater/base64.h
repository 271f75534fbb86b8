#pragma once
// Standard Base64 with padding, canonical only, decoded by libsodium: for the
// update signatures and the page bridge's byte payloads.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::updater {

// The error names the length, the offending symbol or where the padding goes wrong.
Result<std::string> base64_decode(std::string_view text);
Result<std::vector<uint8_t>> base64_decode_bytes(std::string_view text);

}  // namespace shell::updater
