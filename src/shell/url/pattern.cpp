// URL patterns of the form "<scheme>://<host>[:<port>]<path>[*]": the URL Pattern standard's
// constructor-string form access control uses. Pattern syntax beyond a final "*" (named groups,
// regular expressions, groups, modifiers, escapes, host wildcards) is refused rather than guessed.
#include "shell/url/url.h"
#include "shell/url/internal.h"

namespace shell {
using namespace url_detail;

namespace {
constexpr const char* kPatternError = "invalid URL pattern";

// Fixed text of a pattern component: "\\x" stands for x; any other syntax character is refused.
Result<std::string> unescape_fixed_text(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\') {
      if (++i == s.size()) return fail(kPatternError);
      out += s[i];
    } else if (std::string_view(":*(){}+?#@").find(s[i]) != std::string_view::npos) {
      return fail(kPatternError);
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  // The URL parser would strip or drop these; a pattern holding them is not one we can read.
  for (unsigned char c : pattern)
    if (c <= 0x20 || c == 0x7F) return fail(kPatternError);
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(pattern[0])) return fail(kPatternError);
  std::string scheme;
  for (char c : pattern.substr(0, colon)) {
    if (!is_ascii_alnum(c) && c != '+' && c != '-' && c != '.') return fail(kPatternError);
    scheme += ascii_lower(c);
  }
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) return fail(kPatternError);
  rest.remove_prefix(2);
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return fail(kPatternError);
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = rest.substr(slash);

  std::string_view host_text = authority, port_text;
  bool has_port = false;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(kPatternError);
    host_text = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return fail(kPatternError);
      has_port = true;
      port_text = after.substr(1);
    }
  } else if (size_t at = authority.find(':'); at != std::string_view::npos) {
    host_text = authority.substr(0, at);
    port_text = authority.substr(at + 1);
    has_port = true;
  }
  auto host = unescape_fixed_text(host_text);
  if (!host || host->empty() || host->find_first_of("/?#@\\") != std::string::npos) return fail(kPatternError);
  if (!host->starts_with('[') && host->find(':') != std::string::npos) return fail(kPatternError);
  for (char c : port_text)
    if (!is_ascii_digit(c)) return fail(kPatternError);

  std::string_view path_text = path;
  bool wildcard = path.ends_with('*') && !path.ends_with("\\*");
  if (wildcard) path_text.remove_suffix(1);
  auto path_prefix = unescape_fixed_text(path_text);
  if (!path_prefix) return fail(kPatternError);

  // Canonicalise host, port and path as the URL parser does, so "HTTPS://App.Example:443/a b/*"
  // and the addresses it is compared with are in the same form.
  std::string probe = scheme + "://" + *host;
  if (has_port && !port_text.empty()) probe += ":" + std::string(port_text);
  probe += *path_prefix;
  auto canonical = parse_url(probe);
  if (!canonical || canonical->query() || canonical->fragment() || !canonical->has_host())
    return fail(kPatternError);

  UrlPattern result;
  result.text_ = std::string(pattern);
  result.scheme_ = scheme;
  result.hostname_ = canonical->hostname();
  result.port_ = canonical->port_number();
  result.path_prefix_ = canonical->pathname();
  result.wildcard_ = wildcard;
  return result;
}

bool UrlPattern::matches(const Url& url) const {
  if (url.scheme() != scheme_ || url.hostname() != hostname_ || url.port_number() != port_) return false;
  std::string path = url.pathname();
  return wildcard_ ? path.starts_with(path_prefix_) : path == path_prefix_;
}

}  // namespace shell
