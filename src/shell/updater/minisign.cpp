/*
 * Verifies a minisign signature over update bytes. The public key and the signature each arrive as
 * Base64 of a whole minisign file, which is decoded, required to be well-formed UTF-8 and split
 * into lines before its inner Base64 blobs are parsed into PublicKey and Signature.
 * verify_update_signature then requires matching key ids and checks the Ed25519 signature over the
 * data, or over its BLAKE2b digest when prehashed. It next checks the global signature that binds
 * the trusted comment, and only then compares any version field of that comment with the announced
 * version. Each step returns on its first failure.
 */
#include "shell/updater/minisign.h"

#include <sodium.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "shell/core/version.h"
#include "shell/updater/base64.h"

namespace shell::updater {
namespace {

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

// Decoded from the key line: 2 algorithm bytes, then the 8-byte key id and the 32-byte Ed25519
// key, 42 bytes in all.
struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

// signature covers the data, or the data's digest when prehashed ("ED" tag); global_signature
// covers signature followed by trusted_comment.
struct Signature {
  bool prehashed = false;
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<uint8_t, crypto_sign_BYTES> global_signature{};
};

// Well-formed UTF-8 only: no overlong forms, surrogates or code points past U+10FFFF.
bool valid_utf8(std::string_view s) {
  // U8_NEXT walks with int32_t indexes, so longer input is refused instead of letting the length
  // wrap.
  if (s.size() > static_cast<size_t>(INT32_MAX)) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative code point for any ill-formed or truncated sequence, which rejects
    // the whole string.
    if (c < 0) return false;
  }
  return true;
}

// The lines of a minisign file; a trailing line feed (and CR before it) is allowed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Empty text gives no lines, and a final line feed ends the loop without an extra empty line:
  // "a\r\nb\n" gives {"a", "b"}, while "a\n\n" gives {"a", ""}.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// Precondition: bytes holds at least N bytes; every caller checks the decoded size before copying.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

// Base64 errors pass through unchanged; the decoded bytes must also be well-formed UTF-8 because
// they are then read as the text lines of a minisign file.
Result<std::string> decode_outer(std::string_view text, std::string_view what) {
  auto bytes = base64_decode(text);
  if (!bytes) return bytes;
  if (!valid_utf8(*bytes))
    return fail("The " + std::string(what) + " is not decodable Base64 text: it must be the Base64 text of the " +
                std::string(what) + " file produced for the release");
  return bytes;
}

Result<PublicKey> parse_public_key(std::string_view file) {
  auto lines = lines_of(file);
  // Only the first two lines are read and any further lines are ignored; the second must decode to
  // the "Ed" tag, key id and key.
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix)) return fail(std::string(invalid_minisign_text));
  auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES || raw->substr(0, 2) != "Ed")
    return fail(std::string(invalid_minisign_text));
  PublicKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10));
  return key;
}

Result<Signature> parse_signature(std::string_view file) {
  auto lines = lines_of(file);
  // Four lines are needed: untrusted comment, signature blob, trusted comment, global signature;
  // any more are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix) || !lines[2].starts_with(trusted_prefix))
    return fail(std::string(invalid_minisign_text));
  auto raw = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  // Sizes are checked before the algorithm tag, so a blob of the wrong length is reported as
  // invalid encoding even when its tag is unknown; the blob must be 74 bytes (2 + 8 + 64).
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
    return fail(std::string(invalid_minisign_text));
  Signature sig;
  std::string_view alg = std::string_view(*raw).substr(0, 2);
  if (alg == "ED")
    sig.prehashed = true;
  else if (alg != "Ed")
    return fail(std::string(unsupported_algorithm_text));
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10));
  // Kept byte for byte after the prefix, because the global signature is checked over exactly
  // these bytes.
  sig.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(sig.global_signature, *global);
  return sig;
}

// Removes every leading 'v', so "vv1.0" becomes "1.0".
std::string_view drop_leading_v(std::string_view s) {
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  return s;
}

bool same_version(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  // When either side does not parse as a version, only identical text counts as the same.
  if (va && vb) return compare_versions(*va, *vb) == 0;
  return a == b;
}

Status check_signed_version(std::string_view trusted_comment, std::string_view offered_version) {
  size_t start = 0;
  // Fields are tab-separated, and <= lets an empty comment be checked as one empty field. Every
  // "version:" field must match, and a comment with none passes. For example,
  // "timestamp:5\tversion:v1.2.0" against offered "1.2.0" compares "1.2.0" with "1.2.0" and
  // passes.
  while (start <= trusted_comment.size()) {
    size_t tab = trusted_comment.find('\t', start);
    std::string_view field =
        trusted_comment.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start);
    if (field.starts_with("version:")) {
      std::string_view signed_version = drop_leading_v(field.substr(8));
      std::string_view offered = drop_leading_v(offered_version);
      if (!same_version(signed_version, offered))
        return fail("The update was signed for version " + std::string(signed_version) +
                    " but the update endpoint announced version " + std::string(offered) +
                    ". The endpoint response may have been tampered with to force installing a different release.");
    }
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return {};
}

}  // namespace

Status verify_update_signature(std::string_view data, std::string_view pubkey_base64,
                               std::string_view signature_base64, std::string_view offered_version) {
  // sodium_init returns 1 when already initialised, which is not an error, so repeated calls are
  // fine.
  if (sodium_init() < 0) return fail("the signature library could not be initialised");
  auto key_file = decode_outer(pubkey_base64, "public key");
  if (!key_file) return fail(key_file.error());
  auto key = parse_public_key(*key_file);
  if (!key) return fail(key.error());

  auto sig_file = decode_outer(signature_base64, "signature");
  if (!sig_file) return fail(sig_file.error());
  auto sig = parse_signature(*sig_file);
  if (!sig) return fail(sig.error());

  // Compared before any cryptography so that a signature from another key gets its own message
  // rather than the generic verification failure.
  if (sig->key_id != key->key_id) return fail(std::string(other_key_text));

  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  int verified;
  // Prehashed signatures sign the 64-byte BLAKE2b digest of the data rather than the data itself.
  if (sig->prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), bytes, data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig->signature.data(), digest.data(), digest.size(), key->key.data());
  } else {
    verified = crypto_sign_verify_detached(sig->signature.data(), bytes, data.size(), key->key.data());
  }
  if (verified != 0) return fail(std::string(verification_failed_text));

  // The trusted comment is covered by the global signature over signature + comment.
  std::string global_message(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  // The message is the 64 signature bytes followed by the comment text without its prefix.
  global_message += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()),
                                  global_message.size(), key->key.data()) != 0)
    return fail(std::string(verification_failed_text));

  // Reached only after both signatures verify, so the version field compared here is one covered
  // by the key's signature.
  return check_signed_version(sig->trusted_comment, offered_version);
}

}  // namespace shell::updater
