// Host parsing: domains (UTS #46 through libidn2), IPv4 in every number form, IPv6, opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

#include "shell/url_internal.h"

namespace shell::url_detail {
namespace {

// Every failure of host parsing returns one of these four messages, or "empty host" for a name
// that converts to nothing.
constexpr const char* kIdnaError = "invalid international domain name";
constexpr const char* kDomainCharError = "invalid domain character";
constexpr const char* kIpv4Error = "invalid IPv4 address";
constexpr const char* kIpv6Error = "invalid IPv6 address";

// Bytes refused in every kind of host; parse_opaque_host checks them directly, and domains check
// them through is_forbidden_domain_byte.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Domains also refuse C0 controls, '%' and DEL. parse_host applies this after percent-decoding and
// IDNA, so encoded or mapped forms of these bytes are caught too.
bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Always returns at least one part, so callers may take back() unchecked; a trailing separator
// yields a final empty part, e.g. "1.2." gives {"1","2",""} and "" gives {""}.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// One label through UTS #46 non-transitional processing. libidn2 applies the mapping, NFC,
// the validity, joiner and bidi checks; labels are fed one at a time so that the DNS length
// limits of its lookup do not apply to the whole name (the URL standard sets VerifyDnsLength off).
Result<std::string> label_to_ascii(std::string_view label) {
  // An empty label, as in "a..b" or after a trailing dot, stays empty so that the dots of the name
  // are kept.
  if (label.empty()) return std::string();
  // ASCII labels bypass libidn2, matching the ASCII shortcut in domain_to_ascii.
  if (is_ascii(label)) return ascii_lowered(label);
  // libidn2's tables predate Unicode 15.1, which maps U+1E9E to U+00DF instead of "ss".
  std::string input;
  // The scan is byte by byte; when the three-byte sequence matches, i skips its other two bytes
  // and the loop's increment passes the third.
  for (size_t i = 0; i < label.size(); ++i) {
    if (label.substr(i, 3) == "\xE1\xBA\x9E") {
      input += "\xC3\x9F";
      i += 2;
    } else {
      input += label[i];
    }
  }
  // out is allocated by libidn2 and released on both the failure and the success path.
  uint8_t* out = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()), &out, IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return fail(kIdnaError);
  }
  // The converted label is copied into a std::string before out is released.
  std::string result(reinterpret_cast<const char*>(out));
  idn2_free(out);
  return result;
}

// Full stops of UTS #46: U+002E and the three code points mapped to it.
size_t dot_length_at(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  if (i + 3 > s.size()) return 0;
  auto b0 = static_cast<unsigned char>(s[i]), b1 = static_cast<unsigned char>(s[i + 1]),
       b2 = static_cast<unsigned char>(s[i + 2]);
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x82) return 3;  // U+3002
  if (b0 == 0xEF && b1 == 0xBC && b2 == 0x8E) return 3;  // U+FF0E
  if (b0 == 0xEF && b1 == 0xBD && b2 == 0xA1) return 3;  // U+FF61
  return 0;
}

// Splits on any of the four full stops, converts each label on its own and joins them with ASCII
// '.', so every separator in the result is '.' whatever form it had in the input.
Result<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII names only need lower-casing: the conformance data accepts even "xn--" labels
  // whose Punycode is invalid, so ASCII input never reaches UTS #46.
  if (is_ascii(domain)) return ascii_lowered(domain);
  if (utf8_sanitize(domain) != domain) return fail(kIdnaError);  // U+FFFD is never valid

  std::string result;
  size_t start = 0;
  // i runs to one past the end, where the end counts as a one-byte dot so the last label is
  // flushed without a '.' after it; for "a.b", "a" and '.' are emitted at i=1 and "b" at i=3.
  for (size_t i = 0; i <= domain.size();) {
    size_t dot = i < domain.size() ? dot_length_at(domain, i) : 1;
    if (dot == 0) {
      ++i;
      continue;
    }
    auto label = label_to_ascii(domain.substr(start, i - start));
    // The first label that fails fails the whole domain.
    if (!label) return label;
    result += *label;
    if (i < domain.size()) result += '.';
    i += dot;
    start = i;
  }
  return result;
}

// The IPv4 number parser; values above 2^32 saturate, which keeps every later comparison right.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // "0x"/"0X" selects hex and a leading 0 on two or more characters selects octal: "0x1F" is 31,
  // "017" is 15, "0" is decimal 0 and "08" fails, since 8 is no octal digit.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // A bare "0x" is zero.
  if (input.empty()) return 0;
  uint64_t value = 0;
  // 2^40 lies above any valid part (at most 2^32−1), so a clamped value still fails the range
  // checks in parse_ipv4, and value*16+15 never nears the uint64_t limit.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = is_ascii_digit(c) ? c - '0' : ascii_lower(c) - 'a' + 10;
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether a domain must be parsed as IPv4: the last label, after dropping one trailing
// empty label, is all decimal digits or a valid IPv4 number. "example.1" and "a.0x" give true,
// "foo.bar" gives false.
bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // The empty check matters: the all-digits test would be vacuously true for an empty label.
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  // One trailing dot is allowed, so "1.2.3.4." parses as four parts.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kIpv4Error);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kIpv4Error);
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kIpv4Error);
  // With n parts the last must fit in 5−n bytes: a single part may be up to 2^32−1, while four
  // parts need a last part of at most 255. Saturated values fail here.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kIpv4Error);
  uint64_t ipv4 = numbers.back();
  // Part i occupies bits 8*(3−i), so the earlier parts fill the address from its top byte.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

// Parses the text between the brackets into eight 16-bit pieces. compress is the piece index where
// the "::" zero run belongs, or −1 when there is none.
Result<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  // at() yields −1 past the end, so every lookahead stays in range and −1 acts as end of input in
  // each test.
  auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };
  auto hex_value = [](int c) { return is_ascii_digit(c) ? c - '0' : ascii_lower(static_cast<char>(c)) - 'a' + 10; };

  // A leading ':' must be "::"; piece becomes 1 and compress 1, and the fill step later moves the
  // pieces that follow to the end of the array.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kIpv6Error);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kIpv6Error);
    // A ':' found at the start of a piece is the second half of "::"; a second "::" fails.
    if (at(p) == ':') {
      if (compress != -1) return fail(kIpv6Error);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make one piece; a fifth is then neither '.', ':' nor the end, and
    // fails below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    // A '.' after digits starts an embedded IPv4 tail: p rewinds to the start of those digits to
    // reread them as decimal bytes, and at most six pieces may precede the tail, since it fills
    // two.
    if (at(p) == '.') {
      if (length == 0) return fail(kIpv6Error);
      p -= length;
      if (piece > 6) return fail(kIpv6Error);
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail(kIpv6Error);
        }
        if (!is_ascii_digit(at(p))) return fail(kIpv6Error);
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail(kIpv6Error);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail(kIpv6Error);
          ++p;
        }
        // Two decimal bytes fill one 16-bit piece, high byte first; piece advances after the
        // second and the fourth.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      // Exactly four parts are needed, and the IPv4 tail must end the address.
      if (numbers_seen != 4) return fail(kIpv6Error);
      break;
    } else if (at(p) == ':') {
      ++p;
      // A ':' separator cannot end the address: "1:" fails, while "1::" goes on to the compress
      // branch.
      if (at(p) == -1) return fail(kIpv6Error);
    } else if (at(p) != -1) {
      return fail(kIpv6Error);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after compress to the end of the array, leaving zeros between: "1::2"
  // starts as {1,2,0,…}, with compress 1 and piece 2, and one swap gives {1,0,0,0,0,0,0,2}.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail(kIpv6Error);
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      // At the start the run prints "::"; elsewhere ":" is enough, because the previous piece
      // already wrote its ':'. A run that ends the address thus gives "[1::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 0xF;
      // Each piece prints in lower-case hex without leading zeros but with at least one digit.
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Opaque hosts are neither percent-decoded nor IDNA-mapped: forbidden bytes fail, and the rest is
// encoded with the C0 control encode set.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_byte(c)) return fail(kDomainCharError);
  std::string out;
  append_encoded(input, EncodeSet::c0_control, out);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail(kIpv6Error);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  std::string domain = percent_decode(input);
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // An empty result is refused rather than returned as an empty host.
  if (ascii->empty()) return fail("empty host");
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_byte(c)) return fail(kDomainCharError);
  // A numeric last label commits the whole host to IPv4: "a.1" fails rather than staying a domain.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace shell::url_detail
