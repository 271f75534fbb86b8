#pragma once
// What must hold for any input to the URL code: no crash (checked by the sanitizers of the
// fuzz build) and serialisations that parse back to the same record. Returns the broken
// property, or "" when all hold. Shared by the libFuzzer target and the corpus replay test.
#include <string>
#include <string_view>

#include "shell/url/url.h"

namespace url_fuzz {

inline std::string reparse_problem(const shell::Url& url, std::string_view what) {
  auto again = shell::parse_url(url.href());
  if (!again) return std::string(what) + ": serialisation does not parse: " + again.error();
  if (!(*again == url)) return std::string(what) + ": serialisation parses to another record";
  return {};
}

inline std::string check_input(std::string_view input) {
  static const char* const kBases[] = {"https://user:pw@example.com:8080/a/b?q#f", "file:///C:/x/y", "sc://h/p/q",
                                       "data:opaque"};
  std::string problem;
  auto url = shell::parse_url(input);
  if (url) {
    if (!(problem = reparse_problem(*url, "parse")).empty()) return problem;
    (void)shell::url_origin(*url).serialize();
    (void)url->host();

    shell::Url edited = *url;
    shell::set_url_path(edited, input);
    if (!(problem = reparse_problem(edited, "set_url_path")).empty()) return problem;
    shell::set_url_query(edited, input);
    if (!(problem = reparse_problem(edited, "set_url_query")).empty()) return problem;
    shell::set_url_fragment(edited, input);
    if (!(problem = reparse_problem(edited, "set_url_fragment")).empty()) return problem;
    shell::edit_query_pairs(edited, shell::collect_query_pairs(input));
    if (!(problem = reparse_problem(edited, "edit_query_pairs")).empty()) return problem;
  }
  for (const char* base_text : kBases) {
    auto base = shell::parse_url(base_text);
    auto relative = shell::parse_url(input, &*base);
    if (relative && !(problem = reparse_problem(*relative, "parse with a base")).empty()) return problem;
  }

  auto pairs = shell::collect_query_pairs(input);
  if (shell::collect_query_pairs(shell::serialize_query_pairs(pairs)) != pairs) return "query pairs do not round-trip";

  auto pattern = shell::UrlPattern::parse(input);
  if (pattern && url) (void)pattern->matches(*url);
  return {};
}

}  // namespace url_fuzz
