#include "shell/gtk/protocol.h"

#include <array>

#include "shell/base/split.h"

namespace shell::gtk {

namespace {

// The switch set the shell uses when a window gives none of its own.
constexpr std::string_view default_browser_arguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection --autoplay-policy=no-user-gesture-required";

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

Result<std::vector<uint8_t>> decode_base64(std::string_view text) {
  static constexpr std::array<int8_t, 256> table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    return t;
  }();
  if (text.size() % 4 != 0) return fail("bytes payload is not Base64");
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return fail("bytes payload is not Base64");
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return fail("bytes payload is not Base64");
    }
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(n));
  }
  return out;
}

std::string* string_at(Json& array, size_t i) {
  if (i >= array.size() || !array[i].is_string()) return nullptr;
  return array[i].get_ptr<std::string*>();
}

// Deeper values would be copied recursively further on (argument readers copy
// what they take) and could overflow the UI thread's stack.
constexpr size_t max_argument_depth = 128;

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

Result<BridgeMessage> finish_call(CallMessage call, std::string_view body_kind, const std::string& body) {
  if (body_kind == "json") {
    if (nesting_exceeds(body, max_argument_depth)) return fail("recursion limit exceeded");
    Json args = Json::parse(body, nullptr, false);
    if (args.is_discarded()) return fail("malformed bridge message");
    call.payload = std::move(args);
  } else if (body_kind == "raw") {
    auto bytes = decode_base64(body);
    if (!bytes) return fail(bytes.error());
    call.payload = RawBytes{std::move(*bytes)};
  } else {
    return fail("malformed bridge message");
  }
  return BridgeMessage{std::move(call)};
}

// The forwarder's call frames are JSON.stringify output: no blanks and, nearly
// always, strings of printable ASCII whose only escapes are \" and \\. Such a
// frame is read here in one pass; anything else (other escapes, other bytes,
// any doubt) is left to the JSON parser, which reads it alike. The general
// parser spends most of a call's reading time on bookkeeping these frames do
// not need.
class FrameReader {
 public:
  explicit FrameReader(std::string_view text) : text_(text) {}

  bool literal(std::string_view token) {
    if (text_.substr(at_, token.size()) != token) return false;
    at_ += token.size();
    return true;
  }

  std::optional<std::string> string() {
    if (!literal("\"")) return std::nullopt;
    std::string out;
    size_t run = at_;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        out.append(text_.substr(run, at_ - run));
        ++at_;
        return out;
      }
      if (c == '\\') {
        if (at_ + 1 >= text_.size() || (text_[at_ + 1] != '"' && text_[at_ + 1] != '\\')) return std::nullopt;
        out.append(text_.substr(run, at_ - run));
        out += text_[at_ + 1];
        at_ += 2;
        run = at_;
        continue;
      }
      if (c < 0x20 || c >= 0x80) return std::nullopt;
      ++at_;
    }
    return std::nullopt;
  }

  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }

  bool at_end() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

struct CallFrame {
  CallMessage call;
  std::string body_kind;
  std::string body;
};

std::optional<CallFrame> read_call_frame(std::string_view text) {
  FrameReader r(text);
  if (!r.literal(R"(["call",)")) return std::nullopt;
  auto href = r.string();
  if (!href || !r.literal(",")) return std::nullopt;
  auto origin = r.string();
  if (!origin || !r.literal(",")) return std::nullopt;
  auto top = r.boolean();
  if (!top || !r.literal(",")) return std::nullopt;
  auto command = r.string();
  if (!command || !r.literal(",")) return std::nullopt;
  auto body_kind = r.string();
  if (!body_kind || !r.literal(",")) return std::nullopt;
  auto body = r.string();
  if (!body || !r.literal("]") || !r.at_end()) return std::nullopt;
  return CallFrame{CallMessage{std::move(*href), std::move(*origin), *top, std::move(*command), Json()},
                   std::move(*body_kind), std::move(*body)};
}

}  // namespace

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

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  if (auto frame = read_call_frame(text)) return finish_call(std::move(frame->call), frame->body_kind, frame->body);
  Json m = Json::parse(text, nullptr, false);
  if (m.is_discarded() || !m.is_array() || m.empty() || !m[0].is_string()) return fail("malformed bridge message");
  const auto& kind = m[0].get_ref<const std::string&>();
  if (kind == "events") {
    if (m.size() != 2 || !m[1].is_number_integer()) return fail("malformed bridge message");
    return BridgeMessage{EventsMessage{m[1].get<int64_t>()}};
  }
  if (kind != "call" || m.size() != 7 || !m[3].is_boolean()) return fail("malformed bridge message");
  std::string* href = string_at(m, 1);
  std::string* origin = string_at(m, 2);
  std::string* command = string_at(m, 4);
  const std::string* body_kind = string_at(m, 5);
  const std::string* body = string_at(m, 6);
  if (!href || !origin || !command || !body_kind || !body) return fail("malformed bridge message");
  return finish_call(CallMessage{std::move(*href), std::move(*origin), m[3].get<bool>(), std::move(*command), Json()},
                     *body_kind, *body);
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
  out += reply.value.dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ']';
  return out;
}

bool within_document(std::string_view from, std::string_view to) {
  // Scheme and authority, or for addresses without an authority (about:blank)
  // everything before the fragment.
  auto origin_part = [](std::string_view url) {
    size_t slashes = url.find("://");
    size_t end = slashes == std::string_view::npos ? url.find('#') : url.find_first_of("/?#", slashes + 3);
    return url.substr(0, end);
  };
  return !from.empty() && origin_part(from) == origin_part(to);
}

int64_t EventLog::append(const std::string& event, const Json& payload, const std::vector<uint64_t>& ids) {
  Json entry = Json::array({event, payload, ids});
  int64_t seq = next_++;
  entries_.push_back({seq, entry.dump(-1, ' ', false, Json::error_handler_t::replace)});
  while (entries_.size() > capacity_) entries_.pop_front();
  return seq;
}

std::string EventLog::encode_after(int64_t since) const {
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
