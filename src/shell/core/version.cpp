/*
 * Parses semantic-version text into a Version and orders two versions. parse_version cuts off
 * build metadata at the first '+', then the pre-release at the first '-' of what remains, checks
 * both identifier lists, and reads the three dot-separated numbers with parse_number.
 * compare_versions orders by the numbers, then by whether a pre-release is present, then by the
 * pre-release lists, and finally by build metadata, using the same identifier comparison for both
 * lists.
 */
#include "shell/core/version.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "shell/base/split.h"

namespace shell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
// Empty text is not all digits, so an empty identifier is never treated as numeric.
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

Result<uint64_t> parse_number(std::string_view text, std::string_view what) {
  if (text.empty()) return fail("empty string, expected a semver version");
  if (!all_digits(text)) return fail("unexpected character in " + std::string(what) + " version number");
  // A lone "0" is accepted; "01" is rejected before any conversion.
  if (text.size() > 1 && text[0] == '0') return fail("invalid leading zero in " + std::string(what) + " version number");
  uint64_t value = 0;
  // The text is already all digits, so from_chars can fail here only by overflowing uint64_t, and
  // it always consumes the whole text.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size())
    return fail("value of " + std::string(what) + " version number exceeds u64::MAX");
  return value;
}

// Pre-release identifiers may not have leading zeros when numeric; build ones may.
Status check_identifiers(std::string_view text, bool pre) {
  const char* what = pre ? "pre-release" : "build metadata";
  for (auto id : split(text, '.')) {
    if (id.empty()) return fail(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return fail(std::string("unexpected character in ") + what + " identifier");
    // Build identifiers skip this check, so "+007" parses while "-007" does not; "-0" and "-0a"
    // are both allowed.
    if (pre && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("invalid leading zero in pre-release identifier");
  }
  return {};
}

// Numeric identifiers compare as numbers (a longer digit string is the larger
// one once leading zeros are gone) and sort below alphanumeric ones.
int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    auto strip = [](std::string_view s) {
      size_t i = 0;
      while (i + 1 < s.size() && s[i] == '0') ++i;
      return s.substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    // Without leading zeros a longer digit string is the larger number: "10" against "9" compares
    // sizes 2 and 1 and returns 1.
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    if (int c = sa.compare(sb)) return c < 0 ? -1 : 1;
    // Equal values: more leading zeros sorts later (only possible in build metadata).
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  // Mixed kinds: a numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
  if (na != nb) return na ? -1 : 1;
  // Byte-wise comparison: uppercase letters sort before lowercase, so "Beta" < "alpha".
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_identifier_lists(std::string_view a, std::string_view b) {
  auto pa = split(a, '.'), pb = split(b, '.');
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i)
    if (int c = compare_identifier(pa[i], pb[i])) return c;
  // When every shared identifier is equal, the longer list ranks higher: "alpha" < "alpha.1".
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  return 0;
}

}  // namespace

std::string Version::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return fail("empty string, expected a semver version");
  Version v;
  std::string_view core = text;
  // Build metadata is cut off first, so a '-' after the '+' stays in it: "1.0.0+a-b" gives build
  // "a-b" and no pre-release.
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto ok = check_identifiers(v.build, false); !ok) return fail(ok.error());
  }
  // Only the first '-' splits; later ones belong to the identifiers, so "1.0.0-rc-1" gives
  // pre-release "rc-1".
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, true); !ok) return fail(ok.error());
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) {
    if (parts.size() < 3) return fail("unexpected end of input while parsing version number");
    return fail("unexpected character '.' after patch version number");
  }
  static constexpr const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = parse_number(parts[i], names[i]);
    if (!n) return fail(n.error());
    *fields[i] = *n;
  }
  return v;
}

int compare_versions(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // A release ranks above its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (int c = compare_identifier_lists(a.pre, b.pre)) return c;
  // Build metadata breaks the last tie, so that ordering is total: none ranks lowest.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  // Both empty means equal, without splitting either string.
  if (a.build.empty()) return 0;
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace shell
