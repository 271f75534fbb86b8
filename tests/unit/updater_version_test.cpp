/*
 * Tests semantic version parsing and ordering. cmp parses both strings and returns
 * compare_versions' result, checked over every pair of an ascending chain that also ranks build
 * metadata after the plain release. Other tests check the parsed fields, the round trip through
 * to_string and rejection of malformed text.
 */
#include <gtest/gtest.h>

#include "shell/core/version.h"

namespace {

using shell::compare_versions;
using shell::parse_version;

int cmp(const char* a, const char* b) {
  auto va = parse_version(a), vb = parse_version(b);
  EXPECT_TRUE(va.has_value()) << a << ": " << (va ? "" : va.error());
  EXPECT_TRUE(vb.has_value()) << b << ": " << (vb ? "" : vb.error());
  // 99 is never a valid comparison result, so a parse failure also fails the caller's expectation.
  if (!va || !vb) return 99;
  return compare_versions(*va, *vb);
}

TEST(Version, PrecedenceOrdersEveryPairOfTheChain) {
  // Ascending: the semver 2.0.0 example chain, then releases and build metadata.
  const char* chain[] = {
      "1.0.0-alpha",      "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",       "1.0.0-beta.2",
      "1.0.0-beta.11",    "1.0.0-rc.1",    "1.0.0",            "1.0.0+build.1",    "1.0.0+build.2",
      "1.0.0+build.10",   "1.0.0+build.a", "1.0.3",            "1.0.10",           "1.2.0",
      "1.10.0",           "2.0.0-0",       "2.0.0",            "18446744073709551615.0.0",
  };
  // The last entry's major is the largest 64-bit unsigned value; one more is rejected below.
  const size_t n = std::size(chain);
  // Covers all ordered pairs, including each entry with itself, so both directions and equality
  // are checked.
  for (size_t i = 0; i < n; ++i)
    for (size_t j = 0; j < n; ++j) {
      int expected = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(cmp(chain[i], chain[j]), expected) << chain[i] << " vs " << chain[j];
    }
}

TEST(Version, BuildMetadataWithLeadingZerosIsDistinct) {
  // Build metadata 001 and 1 do not compare equal, and 001 ranks higher; a version with build
  // metadata ranks above the same one without.
  EXPECT_EQ(cmp("1.0.0+001", "1.0.0+1"), 1);
  EXPECT_EQ(cmp("1.0.0-rc.1+x", "1.0.0-rc.1"), 1);
}

TEST(Version, ParsesFieldsAndRoundTrips) {
  auto v = parse_version("1.20.3-rc.1+sha.5114f85");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 20u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->pre, "rc.1");
  EXPECT_EQ(v->build, "sha.5114f85");
  EXPECT_EQ(v->to_string(), "1.20.3-rc.1+sha.5114f85");
}

TEST(Version, RejectsWhatIsNotSemver) {
  // Covers missing or extra parts, leading zeros in numbers and numeric prerelease parts, empty
  // identifiers, a 'v' prefix, surrounding spaces, characters outside the allowed set and a major
  // of 2^64.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "v1.0.0", "1.0.0-", "1.0.0-01",
                          "1.0.0-a..b", "1.0.0+", "1.0.0+a_b", " 1.0.0", "1.0.0 ", "a.b.c",
                          "18446744073709551616.0.0", "1.0.0-é"}) {
    auto v = parse_version(bad);
    EXPECT_FALSE(v.has_value()) << '"' << bad << '"';
    if (!v) EXPECT_FALSE(v.error().empty());
  }
}

}  // namespace
