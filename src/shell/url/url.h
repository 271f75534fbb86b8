#pragma once
// WHATWG URL records, form-encoded query pairs, origins and the "<origin><path>/*"
// URL patterns access control matches page addresses against.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/base/result.h"

namespace shell {

class Url;
Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

// A parsed URL record; value type. Only the parser and the setters below create or change one,
// so every Url in the program is a valid record.
class Url {
 public:
  std::string href() const;        // serialisation
  std::string protocol() const;    // "https:"
  std::string scheme() const;      // "https"
  std::string username() const;
  std::string password() const;
  std::string host() const;        // hostname[:port], "" when none
  std::string hostname() const;    // "" when none
  std::string port() const;        // "" when none/default
  std::optional<uint16_t> port_number() const;
  std::string pathname() const;
  std::string search() const;      // "" or "?..."
  std::string hash() const;        // "" or "#..."
  std::optional<std::string> query() const;     // without "?", nullopt when none
  std::optional<std::string> fragment() const;  // without "#", nullopt when none
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  bool has_host() const { return host_.has_value(); }
  bool operator==(const Url&) const = default;

 private:
  Url() = default;
  friend struct UrlAccess;

  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;  // serialised host (IPv6 in brackets)
  std::optional<uint16_t> port_;     // never the scheme's default port
  bool opaque_path_ = false;
  std::vector<std::string> path_;    // segments; an opaque path is the single element
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

class Origin {
 public:
  bool opaque() const { return opaque_id_ != 0; }
  std::string scheme() const { return scheme_; }
  std::string host() const { return host_; }  // serialised host
  std::optional<uint16_t> port() const { return port_; }
  std::string serialize() const;  // "https://a.example:8443" or "null"
  friend bool operator==(const Origin& a, const Origin& b);

  static Origin tuple(std::string scheme, std::string host, std::optional<uint16_t> port);
  static Origin make_opaque();  // a fresh origin equal only to itself and its copies

 private:
  std::string scheme_;
  std::string host_;
  std::optional<uint16_t> port_;
  uint64_t opaque_id_ = 0;
};

Origin url_origin(const Url&);
std::string url_path(const Url&);                  // pathname
std::optional<std::string> url_host(const Url&);   // hostname, nullopt when no host
std::optional<std::string> url_query(const Url&);  // without "?", nullopt when none
void set_url_path(Url&, std::string_view path);    // the standard's pathname setter
// Query and fragment are given without their "?" / "#" and encoded as the parser encodes them
// ("" leaves an empty query or fragment in place; nullopt removes it).
void set_url_query(Url&, std::optional<std::string_view> query);
void set_url_fragment(Url&, std::optional<std::string_view> fragment);

using QueryPairs = std::vector<std::pair<std::string, std::string>>;
QueryPairs collect_query_pairs(std::string_view query);  // application/x-www-form-urlencoded parser
std::string serialize_query_pairs(const QueryPairs&);    // form-urlencoded serialiser

enum class EmptyQuery { keep, remove };
// Replaces the URL's query with the serialised pairs. With no pairs the query becomes ""
// (the URL keeps its "?") or, with EmptyQuery::remove, is removed.
void edit_query_pairs(Url&, const QueryPairs&, EmptyQuery empty = EmptyQuery::keep);

// The URL Pattern standard's matching for constructor strings "<origin><path>/*": protocol,
// hostname and port exact (default port normalised), pathname a prefix, all else unrestricted.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);
  bool matches(const Url&) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  std::string hostname_;
  std::optional<uint16_t> port_;
  std::string path_prefix_;  // the pattern's pathname without its final "*"
  bool wildcard_ = false;    // false: the pathname must equal path_prefix_
};

}  // namespace shell
