// The WHATWG URL Standard's basic URL parser, serialiser, getters and setters, and origins.
#include "shell/url/url.h"

#include <atomic>
#include <cstddef>

#include "shell/url/internal.h"

namespace shell {
namespace url_detail {

// Every byte below 0x20 or above 0x7E is in all sets. Each remaining set adds characters to a
// smaller one: special_query and path build on query, userinfo on path, component on userinfo, and
// form on component.
bool in_encode_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_encode_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_encode_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    case EncodeSet::userinfo:
      return in_encode_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
             (c >= '[' && c <= '^') || c == '|';
    case EncodeSet::component:
      // The range '$' to '&' covers '$', '%' and '&'.
      return in_encode_set(c, EncodeSet::userinfo) || (c >= '$' && c <= '&') || c == '+' || c == ',';
    case EncodeSet::form:
      // The range '\'' to ')' covers '\'', '(' and ')'.
      return in_encode_set(c, EncodeSet::component) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
  }
  // Reached only for a value outside the enumerators; such a value encodes every byte.
  return true;
}

void percent_encode_byte(unsigned char c, std::string& out) {
  // Upper-case digits, so 0xE9 becomes "%E9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

void append_encoded(std::string_view bytes, EncodeSet set, std::string& out) {
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (in_encode_set(c, set))
      percent_encode_byte(c, out);
    else
      out += ch;
  }
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // A '%' is decoded only when two hex digits follow it; otherwise it is copied as is. For
    // example, "%41%2" gives "A%2" and "%zz" stays "%zz".
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) && is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

std::string utf8_sanitize(std::string_view input) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  bool changed = false;
  // needed and seen count the continuation bytes of the pending sequence. lower and upper bound
  // the next continuation byte, and only the first one is narrowed: E0 needs at least A0, ED at
  // most 9F, F0 at least 90, and F4 at most 8F. Lead bytes C0, C1, F5 to FF and stray continuation
  // bytes each give one U+FFFD.
  int needed = 0, seen = 0;
  unsigned lower = 0x80, upper = 0xBF;
  size_t start = 0;
  // Runs one step past the end so that a sequence cut off by the end of the input becomes a single
  // U+FFFD.
  for (size_t i = 0; i <= input.size(); ++i) {
    if (i == input.size()) {
      if (needed) {
        out += kReplacement;
        changed = true;
      }
      break;
    }
    auto b = static_cast<unsigned char>(input[i]);
    if (needed == 0) {
      start = i;
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += kReplacement;
        changed = true;
      }
      continue;
    }
    // A byte out of range turns the pending sequence into one U+FFFD and is then read again as a
    // new lead byte. For example, "\xE2\x82A" gives U+FFFD followed by "A".
    if (b < lower || b > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += kReplacement;
      changed = true;
      --i;  // the byte starts over
      continue;
    }
    // Only the first continuation byte has narrowed bounds; later ones accept 80 to BF.
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      // A complete sequence is copied whole from its lead byte.
      out.append(input.substr(start, i + 1 - start));
      needed = seen = 0;
    }
  }
  return changed ? out : std::string(input);
}

}  // namespace url_detail

using namespace url_detail;

namespace {

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // A drive letter counts only at the end or before '/', '\\', '?' or '#'. So "c:/x" starts with
  // one, but "c:x" does not.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool is_single_dot(std::string_view s) { return s == "." || ascii_equal_ignoring_case(s, "%2e"); }

// The "%2e" forms match in any case, so "%2E%2e" is also a double dot.
bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_equal_ignoring_case(s, ".%2e") || ascii_equal_ignoring_case(s, "%2e.") || ascii_equal_ignoring_case(s, "%2e%2e");
}

void append_encoded_byte(int c, EncodeSet set, std::string& out) {
  const char b = static_cast<char>(c);
  append_encoded(std::string_view(&b, 1), set, out);
}

enum class State {
  scheme_start, scheme, no_scheme, special_relative_or_authority, path_or_authority, relative,
  relative_slash, special_authority_slashes, special_authority_ignore_slashes, authority, host, port,
  file, file_slash, file_host, path_start, path, opaque_path, query, fragment,
};

}  // namespace

// The parser lives here because it fills the record's private fields.
struct UrlAccess {
  static Url blank() { return Url(); }

  // A file path made only of a normalised drive letter such as "C:" keeps it, so ".." cannot climb
  // above the drive.
  static void shorten_path(Url& url) {
    if (url.scheme_ == "file" && url.path_.size() == 1 && is_normalized_windows_drive_letter(url.path_[0])) return;
    if (!url.path_.empty()) url.path_.pop_back();
  }

  static std::string serialize_path(const Url& url) {
    // An opaque path is held whole in path_[0].
    if (url.opaque_path_) return url.path_.empty() ? std::string() : url.path_[0];
    std::string out;
    for (const auto& segment : url.path_) {
      out += '/';
      out += segment;
    }
    return out;
  }

  static std::string serialize(const Url& url, bool exclude_fragment = false) {
    std::string out = url.scheme_ + ":";
    if (url.host_) {
      out += "//";
      if (!url.username_.empty() || !url.password_.empty()) {
        out += url.username_;
        if (!url.password_.empty()) out += ":" + url.password_;
        out += '@';
      }
      out += *url.host_;
      if (url.port_) out += ":" + std::to_string(*url.port_);
    } else if (!url.opaque_path_ && url.path_.size() > 1 && url.path_[0].empty()) {
      out += "/.";
    }
    out += serialize_path(url);
    if (url.query_) out += "?" + *url.query_;
    if (!exclude_fragment && url.fragment_) out += "#" + *url.fragment_;
    return out;
  }

  // The basic URL parser. With an override it runs on an existing record the way the
  // standard's setters do; errors then leave the fields set so far, as the setters do.
  static Status run(Url& url, std::string_view raw, const Url* base, std::optional<State> state_override) {
    // Sanitising comes first so every later step sees valid UTF-8. Leading and trailing C0 bytes
    // and spaces are trimmed only for a full parse, but tabs and newlines are removed in every
    // mode.
    std::string sanitized = utf8_sanitize(raw);
    std::string_view trimmed = sanitized;
    if (!state_override) {
      while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20) trimmed.remove_prefix(1);
      while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20) trimmed.remove_suffix(1);
    }
    std::string in;
    in.reserve(trimmed.size());
    for (char c : trimmed)
      if (c != '\t' && c != '\n' && c != '\r') in += c;

    const ptrdiff_t n = static_cast<ptrdiff_t>(in.size());
    constexpr int kEof = -1;
    State state = state_override.value_or(State::scheme_start);
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    // Gives the text after position p, or an empty view at or past the end.
    auto remaining = [&](ptrdiff_t p) { return std::string_view(in).substr(std::min<ptrdiff_t>(p + 1, n)); };
    bool spec = is_special_scheme(url.scheme_);  // refreshed wherever the scheme changes
    auto ends_host_and_port = [&](int ch) {
      return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (spec && ch == '\\');
    };
    // '?' starts an empty query, '#' an empty fragment.
    auto start_query_or_fragment = [&](int ch) {
      if (ch == '?') {
        url.query_ = std::string();
        state = State::query;
      } else {
        url.fragment_ = std::string();
        state = State::fragment;
      }
    };
    auto take_authority_of_base = [&] {
      url.username_ = base->username_;
      url.password_ = base->password_;
      url.host_ = base->host_;
      url.port_ = base->port_;
    };

    for (ptrdiff_t p = 0;; ++p) {
      const int c = p < n ? static_cast<unsigned char>(in[p]) : kEof;
      switch (state) {
        case State::scheme_start:
          if (is_ascii_alpha(c)) {
            buffer += ascii_lower(static_cast<char>(c));
            state = State::scheme;
          } else {
            state = State::no_scheme;
            --p;
          }
          break;

        case State::scheme:
          if (is_ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
            buffer += ascii_lower(static_cast<char>(c));
          } else if (c == ':') {
            url.scheme_ = std::move(buffer);
            buffer.clear();
            spec = is_special_scheme(url.scheme_);
            if (url.scheme_ == "file") {
              state = State::file;
            } else if (spec && base && base->scheme_ == url.scheme_) {
              state = State::special_relative_or_authority;
            } else if (spec) {
              state = State::special_authority_slashes;
            } else if (remaining(p).starts_with('/')) {
              state = State::path_or_authority;
              ++p;
            } else {
              // Any other non-special scheme gets an opaque path; for example, "mailto:a@b" has
              // path "a@b".
              url.opaque_path_ = true;
              url.path_.assign(1, std::string());
              state = State::opaque_path;
            }
          } else {
            buffer.clear();
            state = State::no_scheme;
            // Without a ':', the whole input is read again from its start (p becomes 0 after the
            // increment) as a scheme-less URL.
            p = -1;
          }
          break;

        case State::no_scheme:
          if (!base) return fail("relative URL without a base");
          // A base with an opaque path accepts only fragment-only input, such as "#x" against
          // "mailto:a".
          if (base->opaque_path_ && c != '#') return fail("relative URL with a cannot-be-a-base base");
          if (base->opaque_path_) {
            url.scheme_ = base->scheme_;
            spec = is_special_scheme(url.scheme_);
            url.opaque_path_ = true;
            url.path_ = base->path_;
            url.query_ = base->query_;
            start_query_or_fragment(c);  // c is '#'
          } else {
            state = base->scheme_ == "file" ? State::file : State::relative;
            --p;
          }
          break;

        case State::special_relative_or_authority:
          if (c == '/' && remaining(p).starts_with('/')) {
            state = State::special_authority_ignore_slashes;
            ++p;
          } else {
            state = State::relative;
            --p;
          }
          break;

        case State::path_or_authority:
          if (c == '/') {
            state = State::authority;
          } else {
            state = State::path;
            --p;
          }
          break;

        case State::relative:
          url.scheme_ = base->scheme_;
          spec = is_special_scheme(url.scheme_);
          if (c == '/' || (spec && c == '\\')) {
            state = State::relative_slash;
          } else {
            take_authority_of_base();
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?' || c == '#') {
              start_query_or_fragment(c);
            } else if (c != kEof) {
              url.query_.reset();
              shorten_path(url);
              state = State::path;
              --p;
            }
          }
          break;

        case State::relative_slash:
          if (spec && (c == '/' || c == '\\')) {
            state = State::special_authority_ignore_slashes;
          } else if (c == '/') {
            state = State::authority;
          } else {
            take_authority_of_base();
            state = State::path;
            --p;
          }
          break;

        case State::special_authority_slashes:
          // Skips "//" when it is present and otherwise reads the character again. The next state
          // then skips any run of '/' and '\\', so "http:\\\\h" still reaches the authority.
          state = State::special_authority_ignore_slashes;
          if (c == '/' && remaining(p).starts_with('/'))
            ++p;
          else
            --p;
          break;

        case State::special_authority_ignore_slashes:
          if (c != '/' && c != '\\') {
            state = State::authority;
            --p;
          }
          break;

        case State::authority:
          if (c == '@') {
            // On each '@', the buffered text becomes userinfo. After the first '@', a later one
            // puts "%40" in front, because the earlier '@' belonged to the userinfo. Only the
            // first ':' splits username from password, so "a:b:c@h" gives username "a" and
            // password "b%3Ac".
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            for (char b : buffer) {
              if (b == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              append_encoded_byte(b, EncodeSet::userinfo, password_token_seen ? url.password_ : url.username_);
            }
            buffer.clear();
          } else if (ends_host_and_port(c)) {
            if (at_sign_seen && buffer.empty()) return fail("empty host");
            // Rewinds so the host state reads the buffered text again. For example, at the '/' in
            // "h:8/", the buffer "h:8" moves p back four places to 'h'.
            p -= static_cast<ptrdiff_t>(buffer.size()) + 1;
            buffer.clear();
            state = State::host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::host:
          // A ':' inside brackets is part of an IPv6 address. A non-special URL may have an empty
          // host when no port follows it.
          if (const bool port_follows = c == ':' && !inside_brackets; port_follows || ends_host_and_port(c)) {
            if (!port_follows) --p;
            if (buffer.empty() && (port_follows || spec)) return fail("empty host");
            // A host in a non-special URL is parsed as an opaque host.
            auto host = parse_host(buffer, !spec);
            if (!host) return fail(host.error());
            url.host_ = std::move(*host);
            buffer.clear();
            state = port_follows ? State::port : State::path_start;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::port:
          if (is_ascii_digit(c)) {
            buffer += static_cast<char>(c);
          } else if (ends_host_and_port(c)) {
            if (!buffer.empty()) {
              uint32_t port = 0;
              for (char d : buffer) {
                // The check after each digit keeps the value no larger than 65535 * 10 + 9, so a
                // long run of digits cannot overflow.
                port = port * 10 + (d - '0');
                if (port > 65535) return fail("invalid port number");
              }
              if (default_port(url.scheme_) == port)
                url.port_.reset();
              else
                url.port_ = static_cast<uint16_t>(port);
              buffer.clear();
            }
            state = State::path_start;
            --p;
          } else {
            return fail("invalid port number");
          }
          break;

        case State::file:
          url.scheme_ = "file";
          spec = true;
          // A file URL always has a host, empty unless one is read or taken from the base.
          url.host_ = std::string();
          if (c == '/' || c == '\\') {
            state = State::file_slash;
          } else if (base && base->scheme_ == "file") {
            url.host_ = base->host_;
            url.path_ = base->path_;
            url.query_ = base->query_;
            if (c == '?' || c == '#') {
              start_query_or_fragment(c);
            } else if (c != kEof) {
              url.query_.reset();
              // Input starting with a drive letter replaces the base path instead of shortening
              // it.
              if (!starts_with_windows_drive_letter(std::string_view(in).substr(p)))
                shorten_path(url);
              else
                url.path_.clear();
              state = State::path;
              --p;
            }
          } else {
            state = State::path;
            --p;
          }
          break;

        case State::file_slash:
          if (c == '/' || c == '\\') {
            state = State::file_host;
          } else {
            if (base && base->scheme_ == "file") {
              url.host_ = base->host_;
              if (!starts_with_windows_drive_letter(std::string_view(in).substr(p)) && !base->path_.empty() &&
                  is_normalized_windows_drive_letter(base->path_[0]))
                url.path_.push_back(base->path_[0]);
            }
            state = State::path;
            --p;
          }
          break;

        case State::file_host:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            if (!state_override && is_windows_drive_letter(buffer)) {
              state = State::path;  // the buffer becomes the first path segment
            } else if (buffer.empty()) {
              url.host_ = std::string();
              state = State::path_start;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return fail(host.error());
              // A "localhost" host is stored as the empty host.
              if (*host == "localhost") host->clear();
              url.host_ = std::move(*host);
              buffer.clear();
              state = State::path_start;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::path_start:
          if (spec) {
            state = State::path;
            // Special URLs always enter the path, consuming one leading '/' or '\\'. With an
            // override and no host, kEof adds one empty segment.
            if (c != '/' && c != '\\') --p;
          } else if (!state_override && (c == '?' || c == '#')) {
            start_query_or_fragment(c);
          } else if (c != kEof) {
            state = State::path;
            if (c != '/') --p;
          } else if (state_override && !url.host_) {
            url.path_.emplace_back();
          }
          break;

        case State::path:
          // In override mode '?' and '#' are ordinary path bytes and are encoded.
          if (c == kEof || c == '/' || (spec && c == '\\') || (!state_override && (c == '?' || c == '#'))) {
            const bool slash = c == '/' || (spec && c == '\\');
            // A ".." not followed by a slash leaves an empty last segment, so "/a/b/.." gives
            // "/a/". A "." at the end does the same, and a "." before a slash is dropped.
            if (is_double_dot(buffer)) {
              shorten_path(url);
              if (!slash) url.path_.emplace_back();
            } else if (is_single_dot(buffer) && !slash) {
              url.path_.emplace_back();
            } else if (!is_single_dot(buffer)) {
              // A file path's first segment "C|" is stored as "C:".
              if (url.scheme_ == "file" && url.path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              url.path_.push_back(std::move(buffer));
            }
            buffer.clear();
            if (c == '?' || c == '#') start_query_or_fragment(c);
          } else {
            append_encoded_byte(c, EncodeSet::path, buffer);
          }
          break;

        case State::opaque_path:
          if (c == '?' || c == '#') {
            start_query_or_fragment(c);
          } else if (c == ' ') {
            auto rest = remaining(p);
            // A space directly before '?' or '#' becomes "%20"; any other space is kept as it is.
            url.path_[0] += (rest.starts_with('?') || rest.starts_with('#')) ? "%20" : " ";
          } else if (c != kEof) {
            append_encoded_byte(c, EncodeSet::c0_control, url.path_[0]);
          }
          break;

        case State::query:
          if ((!state_override && c == '#') || c == kEof) {
            // The query is gathered raw and encoded in one step at its end. Special schemes also
            // encode '\''. This needs query_ to be set first, as start_query_or_fragment and
            // set_query both do.
            append_encoded(buffer, spec ? EncodeSet::special_query : EncodeSet::query, *url.query_);
            buffer.clear();
            if (c == '#') start_query_or_fragment(c);
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::fragment:
          // fragment_ must already hold a value, as start_query_or_fragment and set_fragment
          // ensure.
          if (c != kEof) append_encoded_byte(c, EncodeSet::fragment, *url.fragment_);
          break;
      }
      if (p >= n) break;
    }
    return {};
  }

  static Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    auto status = run(url, input, base, std::nullopt);
    if (!status) return fail(status.error());
    return url;
  }

  static void set_path(Url& url, std::string_view path) {
    // An opaque path cannot be replaced. A parse error in the path is ignored, so any segments
    // added before it stay.
    if (url.opaque_path_) return;
    url.path_.clear();
    (void)run(url, path, nullptr, State::path_start);
  }

  static void set_query(Url& url, std::optional<std::string_view> query) {
    if (!query) {
      url.query_.reset();
      return;
    }
    // Starts from an empty query because the query state appends to query_; for example, "a b"
    // becomes "a%20b".
    url.query_ = std::string();
    (void)run(url, *query, nullptr, State::query);
  }

  static void set_fragment(Url& url, std::optional<std::string_view> fragment) {
    if (!fragment) {
      url.fragment_.reset();
      return;
    }
    url.fragment_ = std::string();
    (void)run(url, *fragment, nullptr, State::fragment);
  }

  static std::string path_string(const Url& url) { return serialize_path(url); }
  static const std::optional<std::string>& host_of(const Url& url) { return url.host_; }
  static const std::string& scheme_of(const Url& url) { return url.scheme_; }
};

Result<Url> parse_url(std::string_view input, const Url* base) { return UrlAccess::parse(input, base); }

std::string Url::href() const { return UrlAccess::serialize(*this); }
std::string Url::protocol() const { return scheme_ + ":"; }
std::string Url::scheme() const { return scheme_; }
std::string Url::username() const { return username_; }
std::string Url::password() const { return password_; }
std::string Url::host() const {
  if (!host_) return {};
  return port_ ? *host_ + ":" + std::to_string(*port_) : *host_;
}
std::string Url::hostname() const { return host_.value_or(std::string()); }
std::string Url::port() const { return port_ ? std::to_string(*port_) : std::string(); }
std::optional<uint16_t> Url::port_number() const { return port_; }
std::string Url::pathname() const { return UrlAccess::path_string(*this); }
std::string Url::search() const { return query_ && !query_->empty() ? "?" + *query_ : std::string(); }
std::string Url::hash() const { return fragment_ && !fragment_->empty() ? "#" + *fragment_ : std::string(); }
std::optional<std::string> Url::query() const { return query_; }
std::optional<std::string> Url::fragment() const { return fragment_; }
bool Url::is_special() const { return is_special_scheme(scheme_); }

std::string Origin::serialize() const {
  if (opaque()) return "null";
  std::string out = scheme_ + "://" + host_;
  if (port_) out += ":" + std::to_string(*port_);
  return out;
}

bool operator==(const Origin& a, const Origin& b) {
  // Opaque origins compare by id. Each make_opaque call takes a new value from the counter, so two
  // opaque origins made separately differ.
  if (a.opaque() || b.opaque()) return a.opaque_id_ == b.opaque_id_;
  return a.scheme_ == b.scheme_ && a.host_ == b.host_ && a.port_ == b.port_;
}

Origin Origin::tuple(std::string scheme, std::string host, std::optional<uint16_t> port) {
  Origin o;
  o.scheme_ = std::move(scheme);
  o.host_ = std::move(host);
  o.port_ = port;
  return o;
}

Origin Origin::make_opaque() {
  // The counter is shared by all callers. Relaxed ordering is enough because only the uniqueness
  // of each value matters.
  static std::atomic<uint64_t> next{1};
  Origin o;
  o.opaque_id_ = next.fetch_add(1, std::memory_order_relaxed);
  return o;
}

Origin url_origin(const Url& url) {
  const std::string& scheme = UrlAccess::scheme_of(url);
  // A blob URL takes the origin of the URL in its path when that URL is http or https; otherwise
  // it gets a fresh opaque origin.
  if (scheme == "blob") {
    auto inner = parse_url(url.pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return url_origin(*inner);
    return Origin::make_opaque();
  }
  if (is_special_scheme(scheme) && scheme != "file")
    return Origin::tuple(scheme, UrlAccess::host_of(url).value_or(""), url.port_number());
  // file and non-special schemes get a fresh opaque origin on each call, so two calls on the same
  // URL give unequal origins.
  return Origin::make_opaque();
}

std::string url_path(const Url& url) { return url.pathname(); }
std::optional<std::string> url_host(const Url& url) { return UrlAccess::host_of(url); }
std::optional<std::string> url_query(const Url& url) { return url.query(); }
void set_url_path(Url& url, std::string_view path) { UrlAccess::set_path(url, path); }
void set_url_query(Url& url, std::optional<std::string_view> query) { UrlAccess::set_query(url, query); }
void set_url_fragment(Url& url, std::optional<std::string_view> fragment) { UrlAccess::set_fragment(url, fragment); }

}  // namespace shell
