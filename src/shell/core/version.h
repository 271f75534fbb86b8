#pragma once
// Semantic versions: parsing and precedence (build metadata breaks the last tie).
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/result.h"

namespace shell {

struct Version {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers, "" when none
  std::string build;  // "" when none
  std::string to_string() const;
};

Result<Version> parse_version(std::string_view text);
// Semantic-version precedence: <0, 0, >0.
int compare_versions(const Version& a, const Version& b);

}  // namespace shell
