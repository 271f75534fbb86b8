// URL patterns of the form "<scheme>://<host>[:<port>]<path>[*]": the URL Pattern standard's
// constructor-string form access control uses. Pattern syntax beyond a final "*" (named groups,
// regular expressions, groups, modifiers, escapes, host wildcards) is refused rather than guessed.
#include "shell/url.h"
#include "shell/url_internal.h"

namespace shell {
using namespace url_detail;

namespace {
constexpr const char* kPatternError = "invalid URL pattern";

bool has_pattern_syntax(std::string_view s) {
  return s.find_first_of(":*(){}+?\\#@") != std::string_view::npos;
}
}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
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
  if (host_text.empty()) return fail(kPatternError);
  if (!host_text.starts_with('[') && has_pattern_syntax(host_text)) return fail(kPatternError);
  for (char c : port_text)
    if (!is_ascii_digit(c)) return fail(kPatternError);

  std::string_view path_prefix = path;
  bool wildcard = path.ends_with('*');
  if (wildcard) path_prefix.remove_suffix(1);
  if (has_pattern_syntax(path_prefix)) return fail(kPatternError);

  // Canonicalise host, port and path as the URL parser does, so "HTTPS://App.Example:443/a b/*"
  // and the addresses it is compared with are in the same form.
  std::string probe = scheme + "://" + std::string(host_text);
  if (has_port && !port_text.empty()) probe += ":" + std::string(port_text);
  probe += std::string(path_prefix);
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
