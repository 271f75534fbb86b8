// Host parsing: domains (UTS #46 through ICU), IPv4 in every number form, IPv6, opaque hosts.
#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "shell/base/split.h"
#include "shell/url/internal.h"

namespace shell::url_detail {
namespace {

constexpr const char* kIdnaError = "invalid international domain name";
constexpr const char* kDomainCharError = "invalid domain character";
constexpr const char* kIpv4Error = "invalid IPv4 address";
constexpr const char* kIpv6Error = "invalid IPv6 address";

// Bytes that may never appear in any host, opaque or not; '%' is absent, so opaque hosts keep
// their percent sequences.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The one UTS #46 converter, opened on first use; ICU's converter is immutable, so every
// thread shares it. Null when ICU cannot open it: every non-ASCII name then fails.
const UIDNA* uts46() {
  // A function-local static is initialised once even when first calls race, so the converter is
  // opened at most once.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? opened : nullptr;
  }();
  return idna;
}

// ICU always checks hyphens and DNS lengths; URLs turn both checks off.
constexpr uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                        UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                        UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

Result<std::string> domain_to_ascii(std::string domain) {
  // ASCII names only need lower-casing: the conformance data accepts even "xn--" labels
  // whose Punycode is invalid, so ASCII input never reaches UTS #46.
  bool ascii = true;
  for (char c : domain) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    for (char& c : domain) c = ascii_lower(c);
    return domain;
  }

  // U+FFFD, which ill-formed UTF-8 decodes to, is never valid.
  if (utf8_sanitize(domain) != domain) return fail(kIdnaError);
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > INT32_MAX) return fail(kIdnaError);
  const auto length = static_cast<int32_t>(domain.size());
  std::string out;
  // The first buffer is twice the input, at least 64 bytes; on overflow ICU reports the needed
  // length, the buffer is resized to it, and the second attempt must succeed or fail for real.
  out.resize(std::clamp<size_t>(domain.size() * 2, 64, INT32_MAX));
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t written = uidna_nameToASCII_UTF8(idna, domain.data(), length, out.data(),
                                             static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(written));
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return fail(kIdnaError);
    out.resize(static_cast<size_t>(written));
    // A host is ASCII whatever ICU leaves in a label it did not encode.
    for (unsigned char c : out)
      if (c >= 0x80) return fail(kIdnaError);
    return out;
  }
  return fail(kIdnaError);
}

// The IPv4 number parser; values above 2^32 saturate, which keeps every later comparison right.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  // The prefix picks the radix: "0x1F" is 31 and "010" is octal 8, while a lone "0" stays decimal
  // because both checks need two characters; "0x" alone gives 0.
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  uint64_t value = 0;
  // Capping at 2^40 keeps value * 16 + 15 within 64 bits, and the cap still exceeds every bound
  // parse_ipv4 tests.
  constexpr uint64_t kCap = uint64_t{1} << 40;
  for (char c : input) {
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_digit_value(c);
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

bool ends_in_a_number(std::string_view input) {
  // A single trailing dot is ignored, so "1.2.3." looks at "3"; a name that is only one empty part
  // does not end in a number.
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    // All digits counts at once, even "09", which parse_ipv4 then rejects as bad octal, so such a
    // host fails instead of being taken as a domain.
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(kIpv4Error);
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail(kIpv4Error);
    numbers.push_back(*n);
  }
  // Every number but the last must fit a byte; the last fills the remaining bytes, so its bound is
  // 2^32 alone, 2^24 after one number and 2^8 after three.
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(kIpv4Error);
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return fail(kIpv4Error);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift) out += '.';
  }
  return out;
}

Result<std::string> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece = 0;
  // compress is the piece index where "::" stood, or -1; the pieces read after it are moved to the
  // end once parsing is done.
  int compress = -1;
  size_t p = 0;
  auto at = [&](size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail(kIpv6Error);
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail(kIpv6Error);
    if (at(p) == ':') {
      if (compress != -1) return fail(kIpv6Error);
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    // A dot after hex digits means the rest is embedded IPv4: the digits are re-read in decimal
    // from where this piece began, and the two pieces it fills must still be free.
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
          // A number with a leading zero, such as "01", is refused, and each number must stay
          // within 255.
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail(kIpv6Error);
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail(kIpv6Error);
          ++p;
        }
        // Two numbers fill one 16-bit piece: 192.168 becomes 0xc0a8.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail(kIpv6Error);
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail(kIpv6Error);
    } else if (at(p) != -1) {
      return fail(kIpv6Error);
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // The pieces after compress are swapped to the end: "1::2" parses to 1, 0, 2 with piece 3, and
    // one swap moves the 2 into the last piece.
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
  // best_len starts at 1 and the comparison is strict, so a single zero is never compressed and
  // the earlier of two equal runs wins: 1,0,0,2,0,0,3,4 prints as "[1::2:0:0:3:4]".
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
      // The piece before the run already wrote its ':', so one more makes "::"; a run reaching the
      // end leaves i at 7, which adds no ':' after it, giving "[1::]".
      out += i == 0 ? "::" : ":";
      i += best_len - 1;
      continue;
    }
    uint16_t v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 0xF;
      // Leading zero digits are skipped, but the last digit always prints, so a zero piece outside
      // the run shows as "0".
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

// Only forbidden host bytes fail; everything else is kept, with the c0_control encode set applied.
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
    // An opening bracket without a closing one fails; otherwise only the text between them reaches
    // parse_ipv6.
    if (input.back() != ']' || input.size() < 2) return fail(kIpv6Error);
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding comes before conversion, so "EX%41MPLE.com" becomes "example.com".
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  // A host that converts to nothing, such as empty input, is refused.
  if (ascii->empty()) return fail("empty host");
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_byte(c)) return fail(kDomainCharError);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace shell::url_detail
