#pragma once
// Pieces shared by the URL parser's files; not part of the public interface.
#include <cstdint>
#include <string>
#include <string_view>

#include "shell/base/ascii.h"
#include "shell/base/result.h"

namespace shell::url_detail {

// Percent-encode sets of the URL standard, as predicates over one byte (every byte of a
// non-ASCII code point's UTF-8 form is encoded in all of them).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };

bool in_encode_set(unsigned char c, EncodeSet set);
void percent_encode_byte(unsigned char c, std::string& out);
void append_encoded(std::string_view bytes, EncodeSet set, std::string& out);
std::string percent_decode(std::string_view input);

// Replaces ill-formed UTF-8 by U+FFFD the way the Encoding standard's decoder does, so the
// parser always sees a scalar-value string. Returns the input unchanged when it is well formed.
std::string utf8_sanitize(std::string_view input);

inline bool is_ascii_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_hex(int c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_ascii_alnum(int c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
// The value of a byte for which is_ascii_hex holds.
inline int hex_digit_value(int c) { return is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10; }
using shell::ascii_lower;

// The host parser: serialised host (domain, "[v6]", dotted IPv4 or opaque host) or the error text.
Result<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace shell::url_detail
