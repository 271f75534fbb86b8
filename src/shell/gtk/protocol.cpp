#include "shell/gtk/protocol.h"

#include <array>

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

std::vector<std::string_view> split_comma(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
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
      for (std::string_view feature : split_comma(sw.substr(19)))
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
  CallMessage call{std::move(*href), std::move(*origin), m[3].get<bool>(), std::move(*command), Json()};
  if (*body_kind == "json") {
    Json args = Json::parse(*body, nullptr, false);
    if (args.is_discarded()) return fail("malformed bridge message");
    call.payload = std::move(args);
  } else if (*body_kind == "raw") {
    auto bytes = decode_base64(*body);
    if (!bytes) return fail(bytes.error());
    call.payload = RawBytes{std::move(*bytes)};
  } else {
    return fail("malformed bridge message");
  }
  return BridgeMessage{std::move(call)};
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
