/*
 * Checks update-signature verification with real key pairs. Each case signs a package with a
 * MinisignKey and often edits the signature file line by line through split_lines and join_lines.
 * It then Base64-encodes the file again and passes it to verify_update_signature with the offered
 * version "1.2.0". The fixture makes two keys once for the whole suite: the verifier is given one,
 * and signatures from the other must be refused. Failures are checked by their exact user-facing
 * text, or by a prefix where the text ends with a decoder detail. The Base64 decoder that reads
 * both key and signature is tested on its own for strict canonical input.
 */
#include <gtest/gtest.h>

#include "shell/updater/base64.h"
#include "shell/updater/minisign.h"
#include "updater_test_support.h"

namespace {

using namespace shell::updater;
using updater_test::base64;
using updater_test::MinisignKey;

const std::string package = "MZ\x90 installer bytes of the release";

// Splits on newline only, and getline stops at the final newline, so a file ending in "\n" gives
// no empty last element. The tests below use index 0 as the untrusted comment, 1 as the Base64
// signature line and 2 as the trusted comment.
std::vector<std::string> split_lines(const std::string& file) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(file);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}
// Adds a newline after every line, undoing split_lines, so an unedited file comes back byte for
// byte and only an edited line changes.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class Minisign : public ::testing::Test {
 protected:
  // Keys are made once per suite because each one runs the minisign tool; both live until
  // TearDownTestSuite, so every test shares the same pair.
  static void SetUpTestSuite() {
    key = new MinisignKey();
    other = new MinisignKey();
  }
  static void TearDownTestSuite() {
    delete key;
    delete other;
  }
  // key is the one handed to the verifier; other only signs, so its signatures must fail as coming
  // from a different key.
  static MinisignKey* key;
  static MinisignKey* other;
};
MinisignKey* Minisign::key = nullptr;
MinisignKey* Minisign::other = nullptr;

TEST_F(Minisign, AcceptsPrehashedAndLegacySignaturesOfTheKey) {
  EXPECT_TRUE(verify_update_signature(package, key->pubkey(), key->sign(package), "1.2.0"));
  // The legacy form is made with the tool's -l flag; both forms must pass with the same public key
  // and a comment without a version field.
  auto legacy = key->sign(package, "timestamp:1", /*legacy=*/true);
  EXPECT_TRUE(verify_update_signature(package, key->pubkey(), legacy, "1.2.0"));
  // The two forms really differ: "ED" (prehashed) and "Ed" (legacy).
  auto alg = [](const std::string& sig_b64) { return base64_decode(split_lines(*base64_decode(sig_b64))[1])->substr(0, 2); };
  EXPECT_EQ(alg(key->sign(package)), "ED");
  EXPECT_EQ(alg(legacy), "Ed");
}

TEST_F(Minisign, RejectsForgeriesWithTheirTexts) {
  std::string tampered = package;
  // Flips the lowest bit of the sixth byte, a one-bit change the signature must still catch.
  tampered[5] ^= 0x01;
  auto sig_file = key->sign_file(package, "timestamp:1\tfile:x");
  auto lines = split_lines(sig_file);
  auto comment_changed = lines;
  // Only the timestamp in the trusted comment changes; data and signature line stay as signed, yet
  // the case below expects the same failure as tampered data.
  comment_changed[2] = "trusted comment: timestamp:2\tfile:x";

  struct Case {
    const char* what;
    std::string data, signature, expected;
  } cases[] = {
      {"other key", package, other->sign(package), std::string(other_key_text)},
      {"tampered byte", tampered, key->sign(package), std::string(verification_failed_text)},
      {"tampered byte, legacy", tampered, key->sign(package, "t", true), std::string(verification_failed_text)},
      {"tampered trusted comment", package, base64(join_lines(comment_changed)), std::string(verification_failed_text)},
  };
  // Every case must fail: a signature from the other key has its own text, while altered data or
  // comment gets the general verification failure. ASSERT_FALSE leaves the test on an unexpected
  // success, so error() is only read from a failed result.
  for (const auto& c : cases) {
    auto r = verify_update_signature(c.data, key->pubkey(), c.signature, "1.2.0");
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

TEST_F(Minisign, TrustedCommentVersionMustMatchTheOfferedOne) {
  // signed_for signs the package with the given trusted comment and verifies it against the
  // offered version.
  auto signed_for = [&](const std::string& comment, const std::string& offered) {
    return verify_update_signature(package, key->pubkey(), key->sign(package, comment), offered);
  };
  EXPECT_TRUE(signed_for("timestamp:1\tversion:1.2.0", "1.2.0"));
  // The version field may come first, followed by other tab-separated fields; vv1.2.0 is accepted
  // for an offered v1.2.0, so the match is not plain equality of the two texts.
  EXPECT_TRUE(signed_for("version:vv1.2.0\tfile:x", "v1.2.0"));
  EXPECT_TRUE(signed_for("timestamp:1\tfile:dovra.zip", "1.2.0"));  // no version field: accepted

  // Both a newer and an older signed version are refused, and the text names the signed version
  // and the announced one.
  for (const char* wrong : {"1.3.0", "1.1.0"}) {
    auto r = signed_for(std::string("timestamp:1\tversion:") + wrong, "1.2.0");
    ASSERT_FALSE(r) << wrong;
    EXPECT_EQ(r.error(), std::string("The update was signed for version ") + wrong +
                             " but the update endpoint announced version 1.2.0. The endpoint response may have been "
                             "tampered with to force installing a different release.");
  }
}

TEST_F(Minisign, RejectsMalformedKeysAndSignatures) {
  // Every variant starts from one valid signature file and breaks a single thing, so each case
  // isolates one check.
  auto lines = split_lines(key->sign_file(package, "timestamp:1"));
  auto raw = *base64_decode(lines[1]);
  auto other_alg = lines;
  // Keeps the decoded signature but replaces its two algorithm bytes with ones the verifier does
  // not know.
  other_alg[1] = base64("EX" + raw.substr(2));
  auto truncated = lines;
  // Drops the last line of the file.
  truncated.pop_back();
  auto short_sig = lines;
  // The signature line still decodes, but only to its first 40 bytes.
  short_sig[1] = base64(raw.substr(0, 40));
  auto no_untrusted = lines;
  no_untrusted[0] = "comment: x";
  auto bad_inner = lines;
  // '!' is outside the Base64 alphabet, so the signature line stops decoding while its length
  // stays the same.
  bad_inner[1] = "!!!!" + lines[1].substr(4);

  std::string good_key = key->pubkey();
  auto key_lines = split_lines(*base64_decode(good_key));
  auto key_bad_alg = key_lines;
  // The public key gets the same algorithm swap as the signature above, but it is reported as an
  // invalid file, not as an unsupported algorithm.
  key_bad_alg[1] = base64("XY" + base64_decode(key_lines[1])->substr(2));

  // Dropping the first character of valid outer Base64 leaves a length that is not a multiple of
  // 4. The empty key decodes to empty text and then fails as an invalid file.
  struct Case {
    const char* what;
    std::string key, signature;
    std::string expected;  // exact text, or a prefix when it ends with "*"
  } cases[] = {
      {"unknown algorithm", good_key, base64(join_lines(other_alg)), std::string(unsupported_algorithm_text)},
      {"truncated signature file", good_key, base64(join_lines(truncated)), std::string(invalid_minisign_text)},
      {"short signature line", good_key, base64(join_lines(short_sig)), std::string(invalid_minisign_text)},
      {"no untrusted comment", good_key, base64(join_lines(no_untrusted)), std::string(invalid_minisign_text)},
      {"bad inner Base64", good_key, base64(join_lines(bad_inner)), std::string(invalid_minisign_text)},
      {"bad outer Base64", good_key, "not base64!", "Invalid Base64: *"},
      {"outer Base64 bad length", good_key, base64(join_lines(lines)).substr(1), "Invalid Base64: *"},
      {"signature not UTF-8", good_key, base64("\xff\xfe untrusted"), "The signature is not decodable Base64 text*"},
      {"key not UTF-8", base64("\xc3\x28"), base64(join_lines(lines)), "The public key is not decodable Base64 text*"},
      {"key truncated", base64(key_lines[0] + "\n"), base64(join_lines(lines)), std::string(invalid_minisign_text)},
      {"key of another algorithm", base64(join_lines(key_bad_alg)), base64(join_lines(lines)),
       std::string(invalid_minisign_text)},
      {"empty key", "", base64(join_lines(lines)), std::string(invalid_minisign_text)},
  };
  for (const auto& c : cases) {
    auto r = verify_update_signature(package, c.key, c.signature, "1.2.0");
    ASSERT_FALSE(r) << c.what;
    // A trailing '*' marks a prefix check, used where the rest of the text comes from the
    // decoder's own detail.
    if (c.expected.ends_with("*"))
      EXPECT_TRUE(r.error().starts_with(c.expected.substr(0, c.expected.size() - 1))) << c.what << ": " << r.error();
    else
      EXPECT_EQ(r.error(), c.expected) << c.what;
  }
}

// Only padded standard-alphabet input with zero bits under the padding is accepted, so each byte
// string has one encoding. Padding errors report the offset of the first '='. Symbol errors quote
// printable bytes and give others as decimal values.
TEST(Base64, DecodesCanonicalTextOnly) {
  EXPECT_EQ(*base64_decode(""), "");
  EXPECT_EQ(*base64_decode("YQ=="), "a");
  EXPECT_EQ(*base64_decode("YWI="), "ab");
  EXPECT_EQ(*base64_decode("YWJj"), "abc");
  // Decoding is binary-safe: NUL and high bytes come through, and the expected value is built with
  // length 4 so its NUL is kept.
  EXPECT_EQ(*base64_decode("AP8+/w=="), std::string("\0\xff\x3e\xff", 4));

  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"YQ=", "Invalid Base64: length 3 is not a multiple of 4"},
      {"YWJj\n", "Invalid Base64: length 5 is not a multiple of 4"},
      {"YQ", "Invalid Base64: length 2 is not a multiple of 4"},
      {"Y===", "Invalid Base64: bad padding or trailing bits at offset 1"},
      {"====", "Invalid Base64: bad padding or trailing bits at offset 0"},
      {"YR==", "Invalid Base64: bad padding or trailing bits at offset 2"},  // non-zero bits under the padding
      {"YWJ=", "Invalid Base64: bad padding or trailing bits at offset 3"},
      {"YW=j", "Invalid Base64: bad padding or trailing bits at offset 2"},
      {"YQ=A", "Invalid Base64: symbol 'A' at offset 3"},
      {"YQ==YQ==", "Invalid Base64: symbol 'Y' at offset 4"},  // padding only at the very end
      {"YW J", "Invalid Base64: symbol byte 32 at offset 2"},
      {"YW-_", "Invalid Base64: symbol '-' at offset 2"},  // the URL-safe alphabet is another encoding
      {"YWJ\xc3", "Invalid Base64: symbol byte 195 at offset 3"},
  };
  for (const auto& c : cases) {
    auto r = base64_decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // The view's explicit length carries an embedded NUL, so the decoder must read the whole view
  // rather than stop at the NUL.
  EXPECT_EQ(base64_decode(std::string_view("YW\0j", 4)).error(), "Invalid Base64: symbol byte 0 at offset 2");
}

// The decoded key and signature files must be well-formed UTF-8.
TEST_F(Minisign, DecodedFilesMustBeUtf8) {
  // A trusted comment with two-, three- and four-byte UTF-8 sequences must pass, so valid
  // multibyte forms of every length are accepted.
  auto sig_file = key->sign_file(package, "timestamp:1\tfile:r\xc3\xa9sum\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80");
  EXPECT_TRUE(verify_update_signature(package, key->pubkey(), base64(sig_file), "1.2.0"));

  for (const char* bad : {"\xc0\xaf", "\xe0\x80\xaf", "\xf0\x80\x80\xaf",  // overlong forms of "/"
                          "\xed\xa0\x80", "\xed\xbf\xbf",                       // surrogates
                          "\xf4\x90\x80\x80", "\xf8\x88\x80\x80\x80",         // past U+10FFFF
                          "\xe2\x82", "\x80", "\xff"}) {                          // cut short, stray, never used
    // Each bad sequence sits in an otherwise plain untrusted comment line, so the failure comes
    // from the text check, reported with the same prefix as the earlier "signature not UTF-8"
    // case.
    auto r = verify_update_signature(package, key->pubkey(), base64("untrusted comment: " + std::string(bad) + "\n"),
                                     "1.2.0");
    ASSERT_FALSE(r) << testing::PrintToString(bad);
    EXPECT_TRUE(r.error().starts_with("The signature is not decodable Base64 text")) << r.error();
  }
}

}  // namespace
