// application/x-www-form-urlencoded query pairs.
#include "shell/url/url.h"
#include "shell/url/internal.h"

namespace shell {
using namespace url_detail;

namespace {
// Replaces '+' with a space before percent-decoding, so an encoded "%2B" still yields a literal
// '+'. The decoded bytes are then sanitised, so any ill-formed UTF-8 ends up as U+FFFD.
std::string decode_form_text(std::string_view text) {
  std::string plus_as_space(text);
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  return utf8_sanitize(percent_decode(plus_as_space));
}

// Spaces become '+', bytes in the form set become %XX, and all other bytes are copied. For
// example, "a b&c" gives "a+b%26c".
void append_form_encoded(std::string_view text, std::string& out) {
  for (char ch : text) {
    if (ch == ' ')
      out += '+';
    else if (in_encode_set(static_cast<unsigned char>(ch), EncodeSet::form))
      percent_encode_byte(static_cast<unsigned char>(ch), out);
    else
      out += ch;
  }
}
}  // namespace

QueryPairs collect_query_pairs(std::string_view query) {
  QueryPairs pairs;
  size_t start = 0;
  // The loop runs while start <= size so the last piece is reached. Setting start = end + 1 then
  // moves past the end and stops the loop. Empty pieces are skipped, so "a=1&&b" gives two pairs,
  // and a piece without '=' gets an empty value.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view name = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(decode_form_text(name), decode_form_text(value));
    }
    start = end + 1;
  }
  return pairs;
}

std::string serialize_query_pairs(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_encoded(utf8_sanitize(name), out);
    out += '=';
    append_form_encoded(utf8_sanitize(value), out);
  }
  return out;
}

void edit_query_pairs(Url& url, const QueryPairs& pairs, EmptyQuery empty) {
  // An empty list kept with any other EmptyQuery value still sets a present but empty query, which
  // serialises as a bare "?".
  if (pairs.empty() && empty == EmptyQuery::remove) {
    set_url_query(url, std::nullopt);
    return;
  }
  // The serialisation holds only bytes the query state keeps as they are.
  set_url_query(url, serialize_query_pairs(pairs));
}

}  // namespace shell
