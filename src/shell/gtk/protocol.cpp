/*
 * Reads and writes the page bridge's wire format and maps window options to engine settings.
 * parse_bridge_message scans a "call" or "judge" frame with FrameReader, decoding only the header
 * strings and leaving the arguments as an unread view into the message text; read_call_arguments
 * parses that view later, once the call has been admitted. "events" and "events-end" frames are
 * small and go through the full JSON parser instead. EventLog serialises each event once, on
 * append, so encode_after only joins stored text.
 */
#include "shell/gtk/protocol.h"

#include "shell/base/split.h"
#include "shell/updater/base64.h"

namespace shell::gtk {

namespace {

// The switch set the shell uses when a window gives none of its own.
constexpr std::string_view default_browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

// Splits on space, tab and newline (not carriage return); runs of blanks yield no empty pieces, so
// " a  b\n" gives {"a", "b"}.
std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    size_t start = i;
    while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Deeper values would be copied recursively further on (argument readers copy
// what they take) and could overflow the UI thread's stack.
constexpr size_t max_argument_depth = 128;

// Counts bracket depth outside strings only; inside a string a backslash skips the next character,
// so an escaped quote does not end it. Stray closers at depth zero are ignored. This only bounds
// depth before parsing and does not validate the JSON.
bool nesting_exceeds(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The text of a JSON string token (quotes included). The forwarder's strings
// are JSON.stringify output: nearly always printable ASCII whose only escapes
// are \" and \\, read here in one pass; anything else goes to the JSON parser.
std::optional<std::string> decode_string(std::string_view token) {
  // The token comes from FrameReader::token, so it holds at least its two quotes and this size
  // cannot underflow.
  std::string out;
  out.reserve(token.size() - 2);
  // `run` is where the pending stretch of unescaped text starts; it is flushed whenever an escape
  // is met.
  size_t run = 1;
  for (size_t i = 1; i + 1 < token.size(); ++i) {
    auto c = static_cast<unsigned char>(token[i]);
    // The i + 2 check keeps the closing quote from being read as an escaped character. For the
    // token "a\\b" this appends "a", then "\", then leaves "b" for the final append.
    if (c == '\\' && (token[i + 1] == '"' || token[i + 1] == '\\') && i + 2 < token.size()) {
      out.append(token.substr(run, i - run));
      out += token[i + 1];
      run = ++i + 1;
    } else if (c == '\\' || c < 0x20 || c >= 0x80) {
      Json value = Json::parse(token, nullptr, false);
      if (!value.is_string()) return std::nullopt;
      return std::move(value.get_ref<std::string&>());
    }
  }
  // Flushes the last stretch, stopping short of the closing quote.
  out.append(token.substr(run, token.size() - 1 - run));
  return out;
}

// Reads the forwarder's call frame without touching the arguments beyond
// finding where they end.
class FrameReader {
 public:
  // A cursor over text the caller keeps alive; every view it returns points into that text.
  explicit FrameReader(std::string_view text) : text_(text) {}

  void blanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  // substr clamps at the end of the text, so a remainder shorter than the token simply fails to
  // match and leaves the cursor where it was.
  bool literal(std::string_view token) {
    blanks();
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  // A string token, quotes included, escapes left as they are.
  std::optional<std::string_view> token() {
    blanks();
    // An unterminated string returns nullopt without moving the cursor.
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    size_t start = at_;
    for (size_t i = at_ + 1; i < text_.size(); ++i) {
      if (text_[i] == '\\') {
        ++i;
      } else if (text_[i] == '"') {
        at_ = i + 1;
        return text_.substr(start, at_ - start);
      }
    }
    return std::nullopt;
  }

  std::optional<std::string> string() {
    auto t = token();
    return t ? decode_string(*t) : std::nullopt;
  }

  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }

  bool at_end() {
    blanks();
    return at_ == text_.size();
  }

  // Everything up to the closing bracket at the end, unread.
  std::optional<std::string_view> rest_before_end() {
    size_t end = text_.size();
    while (end > at_ && (text_[end - 1] == ' ' || text_[end - 1] == '\t' || text_[end - 1] == '\n' ||
                         text_[end - 1] == '\r'))
      --end;
    if (end == at_ || text_[end - 1] != ']') return std::nullopt;
    std::string_view rest = text_.substr(at_, end - 1 - at_);
    at_ = text_.size();
    return rest;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

Result<BridgeMessage> read_call(FrameReader& r, bool judge_only) {
  auto malformed = [] { return fail("malformed bridge message"); };
  // Each field is read only if the one before it succeeded, so the first missing or malformed
  // field leaves every later optional empty.
  auto href = r.literal(",") ? r.string() : std::nullopt;
  auto origin = href && r.literal(",") ? r.string() : std::nullopt;
  auto top = origin && r.literal(",") ? r.boolean() : std::nullopt;
  auto command = top && r.literal(",") ? r.string() : std::nullopt;
  if (judge_only) {
    // A judge frame must end straight after the command: any extra field makes it malformed.
    if (!command || !r.literal("]") || !r.at_end()) return malformed();
    return BridgeMessage{CallMessage{std::move(*href), std::move(*origin), *top, std::move(*command), {}, {}, true}};
  }
  auto kind = command && r.literal(",") ? r.token() : std::nullopt;
  auto body = kind && r.literal(",") ? r.rest_before_end() : std::nullopt;
  if (!body) return malformed();
  // Only the quotes are removed, not any escapes, so a kind written with escapes fails the
  // "json"/"raw" check.
  kind->remove_prefix(1);
  kind->remove_suffix(1);
  if (*kind != "json" && *kind != "raw") return malformed();
  return BridgeMessage{CallMessage{std::move(*href), std::move(*origin), *top, std::move(*command), *kind, *body}};
}

}  // namespace

// With the default switches, autoplay_without_gesture becomes true, and keep_timers_when_hidden
// stays false unless throttling is disabled, since none of the default features is
// CalculateNativeWinOcclusion.
EngineTuning engine_tuning(BackgroundThrottling throttling, std::string_view browser_arguments) {
  EngineTuning tuning;
  tuning.keep_timers_when_hidden = throttling == BackgroundThrottling::disabled;
  // A window's own switches replace the default set rather than adding to it.
  std::string_view arguments = browser_arguments.empty() ? default_browser_arguments : browser_arguments;
  for (std::string_view sw : split_blank(arguments)) {
    if (sw == "--disable-background-timer-throttling" || sw == "--disable-renderer-backgrounding" ||
        sw == "--disable-backgrounding-occluded-windows") {
      tuning.keep_timers_when_hidden = true;
    } else if (sw == "--autoplay-policy=no-user-gesture-required") {
      tuning.autoplay_without_gesture = true;
    } else if (sw.starts_with("--disable-features=")) {
      // 19 is the length of "--disable-features=".
      for (std::string_view feature : split(sw.substr(19), ','))
        if (feature == "CalculateNativeWinOcclusion") tuning.keep_timers_when_hidden = true;
    }
  }
  return tuning;
}

std::string resolve_window_url(std::string_view url) {
  // An absolute address starts with a scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  size_t i = 0;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!url.empty() && alpha(url[0])) {
    i = 1;
    while (i < url.size() && (alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' || url[i] == '-' ||
                              url[i] == '.'))
      ++i;
    if (i < url.size() && url[i] == ':') return std::string(url);
  }
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return std::string(local_origin) + "/" + std::string(url);
}

// Scheme and authority, or for addresses without an authority (about:blank)
// everything before the fragment.
std::string_view origin_part(std::string_view url) {
  size_t slashes = url.find("://");
  size_t end = slashes == std::string_view::npos ? url.find('#') : url.find_first_of("/?#", slashes + 3);
  return url.substr(0, end);
}

constexpr size_t logged_url_bytes = 200;

// The size is shown in whole MiB by integer division, so 16 MiB reads "16".
std::string message_too_large_error() {
  return "the call is too large: a bridge message may hold at most " +
         std::to_string(max_bridge_message_bytes / (1024 * 1024)) + " MiB";
}

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  // The size check comes before any scanning, so an oversized frame costs nothing to reject.
  if (text.size() > max_bridge_message_bytes) return fail(message_too_large_error());
  FrameReader r(text);
  auto kind = r.literal("[") ? r.string() : std::nullopt;
  // An empty optional compares unequal to both names and falls through to the full parse.
  if (kind == "call" || kind == "judge") return read_call(r, kind == "judge");
  Json m = Json::parse(text, nullptr, false);
  if (kind == "events" && m.size() == 3 && m[1].is_number_integer() && m[2].is_string())
    return BridgeMessage{EventsMessage{m[1].get<int64_t>(), m[2].get<std::string>()}};
  if (kind == "events-end" && m.size() == 2 && m[1].is_string())
    return BridgeMessage{EventsEndMessage{m[1].get<std::string>()}};
  return fail("malformed bridge message");
}

Result<std::variant<Json, RawBytes>> read_call_arguments(std::string_view kind, std::string_view body) {
  if (kind == "raw") {
    FrameReader r(body);
    auto token = r.token();
    // A raw body must be exactly one string token with nothing after it.
    auto text = token && r.at_end() ? decode_string(*token) : std::nullopt;
    if (!text) return fail("malformed bridge message");
    // Canonical padded Base64, as btoa writes it, and nothing else.
    auto bytes = updater::base64_decode_bytes(*text);
    if (!bytes) return fail("bytes payload is not Base64");
    return RawBytes{std::move(*bytes)};
  }
  // The depth check runs before parsing, so the parser never sees a value nested deeper than the
  // limit.
  if (nesting_exceeds(body, max_argument_depth)) return fail("recursion limit exceeded");
  Json args = Json::parse(body, nullptr, false);
  if (args.is_discarded()) return fail("malformed bridge message");
  return args;
}

std::string caller_url(const std::string& href, const std::string& origin) {
  if (origin == "null" || origin.empty()) return "about:blank";
  return href;
}

std::string judged_url(const CallMessage& call, const std::string& document_url) {
  // A document of an opaque origin gets nothing, whichever document is current.
  if (!call.top || call.origin == "null" || call.origin.empty()) return caller_url(call.href, call.origin);
  return document_url.empty() ? "about:blank" : document_url;
}

std::string encode_reply(const Reply& reply) {
  std::string out = reply.ok ? "[true," : "[false,";
  // Compact output; invalid UTF-8 in strings is replaced rather than throwing.
  out += reply.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ']';
  return out;
}

bool within_document(std::string_view from, std::string_view to) {
  // An empty `from` is never within a document, whatever `to` is.
  return !from.empty() && origin_part(from) == origin_part(to);
}

bool local_page(std::string_view url) { return origin_part(url) == local_origin; }

std::string url_for_log(std::string_view url) {
  // Cuts at a byte count, then marks the cut with an ellipsis.
  if (url.size() <= logged_url_bytes) return std::string(url);
  return std::string(url.substr(0, logged_url_bytes)) + "\u2026";
}

int64_t EventLog::append(const std::string& event, const Json& payload, const std::vector<uint64_t>& ids) {
  Json entry = Json::array({event, payload, ids});
  // Sequence numbers keep rising after old entries are dropped, so a reader far behind finds a gap
  // rather than a renumbering.
  int64_t seq = next_++;
  entries_.push_back({seq, entry.dump(-1, ' ', false, Json::error_handler_t::replace)});
  while (entries_.size() > capacity_) entries_.pop_front();
  return seq;
}

std::string EventLog::encode_after(int64_t since) const {
  // The header carries last() even when no entry follows `since`; since = -1 lists every entry
  // still kept.
  std::string out = "[" + std::to_string(last()) + ",[";
  bool first = true;
  for (const auto& e : entries_) {
    if (e.seq <= since) continue;
    if (!first) out += ',';
    out += e.json;
    first = false;
  }
  out += "]]";
  return out;
}

}  // namespace shell::gtk
