/*
 * Turns capabilities into per-command grant tables and judges page calls against them.
 * add_capability resolves each permission identifier through the manifests into lists of allowed
 * and denied command names, following permission sets recursively up to a depth limit. It then
 * compiles window and web view label globs and URL patterns, and appends one GrantEntry per origin
 * to every named command. judge looks a command up in both tables: a denied entry whose origin
 * fits rejects the call; otherwise the allowed entries whose origin and labels both fit are
 * returned. The tables change only after every identifier, glob and pattern of a capability has
 * been accepted.
 */
#include "shell/core/acl.h"

#include <algorithm>
#include <set>

namespace shell::acl {
namespace {

// Manifest key for identifiers without a colon; commands from this manifest keep their bare names.
constexpr std::string_view app_manifest = "__app-acl__";
// Key that falls back to a manifest's default_set when no permission or set of that name exists.
constexpr std::string_view default_set = "default";
// Sets name other sets; a deeper chain than this is a loop.
constexpr int max_set_depth = 16;

#ifdef _WIN32
// Compared against the platforms lists of permissions and capabilities.
constexpr std::string_view this_platform = "windows";
#else
constexpr std::string_view this_platform = "linux";
#endif

// Only `*` (any run, including empty) and `?` (one character) are special. For "a*c" against
// "abbc": `a` matches; the star is recorded with mark 1; `c` fails on `b` twice, each time
// retrying one character further; then `c` matches and the pattern is used up, so it matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with single-star backtracking: linear in practice.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // Remember where the star is and the text position it started absorbing from; it first
      // absorbs nothing.
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Mismatch after a star: the star absorbs one more character and matching restarts just
      // after it.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The colon is allowed because it separates a manifest name from a permission name.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == ':';
}

// The command name a permission of `manifest` grants: the bare name for the
// application's own, "plugin:<facility>|<command>" for a facility's.
std::string command_name(std::string_view manifest, const std::string& command) {
  if (manifest == app_manifest) return command;
  std::string_view facility = manifest;
  // Drops the "core:" prefix, so the manifest "core:event" grants "plugin:event|<command>".
  if (facility.starts_with("core:")) facility.remove_prefix(5);
  return "plugin:" + std::string(facility) + "|" + command;
}

struct Resolved {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
};

// No list fits every platform; a present but empty list fits none.
bool platform_fits(const std::optional<std::vector<std::string>>& platforms) {
  return !platforms || std::find(platforms->begin(), platforms->end(), this_platform) != platforms->end();
}

Status resolve(const Tables& tables, std::string_view identifier, Resolved& out, int depth);

Status resolve_set(const Tables& tables, std::string_view manifest, const PermissionSet& set, Resolved& out,
                   int depth) {
  // Depth grows by one per nested identifier, so a chain more than 16 levels deep, including a set
  // that reaches itself, ends here instead of recursing without end.
  if (depth > max_set_depth) return fail("Permission set " + set.identifier + " names itself");
  for (const auto& member : set.permissions) {
    // A member without a manifest prefix belongs to the set's own manifest.
    std::string full = member.find(':') == std::string::npos && manifest != app_manifest
                           ? std::string(manifest) + ":" + member
                           : member;
    // The first failing member stops the set; what earlier members added to `out` stays there, but
    // `out` is only a scratch result.
    if (auto ok = resolve(tables, full, out, depth + 1); !ok) return ok;
  }
  return {};
}

Status resolve(const Tables& tables, std::string_view identifier, Resolved& out, int depth) {
  // Rejects empty identifiers, characters outside letters, digits, `-`, `_` and `:`, and a leading
  // or trailing colon, so both the manifest name and the key are non-empty.
  if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_char) ||
      identifier.front() == ':' || identifier.back() == ':')
    return fail("invalid permission identifier `" + std::string(identifier) + "`");

  // The last colon splits: "core:event:allow-listen" gives manifest "core:event" and key
  // "allow-listen".
  auto colon = identifier.rfind(':');
  std::string_view manifest_name = colon == std::string_view::npos ? app_manifest : identifier.substr(0, colon);
  std::string key(colon == std::string_view::npos ? identifier : identifier.substr(colon + 1));
  std::string not_found = "Permission " + std::string(identifier) + " not found";

  auto manifest_it = tables.manifests.find(std::string(manifest_name));
  if (manifest_it == tables.manifests.end()) return fail(not_found);
  const Manifest& manifest = manifest_it->second;

  // A permission of that name wins over a set of the same name.
  if (auto p = manifest.permissions.find(key); p != manifest.permissions.end()) {
    // A permission for another platform contributes nothing but is not an error.
    if (!platform_fits(p->second.platforms)) return {};
    for (const auto& c : p->second.allowed_commands) out.allowed.push_back(command_name(manifest_name, c));
    for (const auto& c : p->second.denied_commands) out.denied.push_back(command_name(manifest_name, c));
    return {};
  }
  if (auto s = manifest.permission_sets.find(key); s != manifest.permission_sets.end())
    return resolve_set(tables, manifest_name, s->second, out, depth);
  // Reached only when "default" names neither a permission nor a set.
  if (key == default_set && manifest.default_set) return resolve_set(tables, manifest_name, *manifest.default_set, out, depth);
  return fail(not_found);
}

bool origin_fits(const Context& context, const Caller& caller, const Url* url) {
  // A local grant needs a local caller; a remote grant needs a non-local caller with a usable URL
  // that its pattern matches.
  if (context.kind == Context::Kind::local) return caller.local;
  return !caller.local && url && context.url && context.url->matches(*url);
}

bool label_fits(const GrantEntry& entry, const Caller& caller) {
  auto any = [](const std::vector<Glob>& globs, const std::string& label) {
    return std::any_of(globs.begin(), globs.end(), [&](const Glob& g) { return g.matches(label); });
  };
  // An entry with no window and no web view globs never passes.
  return any(entry.windows, caller.window) || any(entry.webviews, caller.webview);
}

const std::vector<GrantEntry>* entries_of(const std::map<std::string, std::vector<GrantEntry>>& map,
                                          std::string_view command) {
  // Null when no capability has named the command.
  auto it = map.find(std::string(command));
  return it == map.end() ? nullptr : &it->second;
}

}  // namespace

Result<Glob> Glob::compile(std::string_view pattern) {
  // The empty pattern is refused before anything else, so every compiled Glob has text.
  if (pattern.empty()) return fail("empty label pattern");
  // Character classes and alternatives are not part of our patterns; refuse
  // them rather than match them literally by surprise.
  if (pattern.find_first_of("[]{}\\") != std::string_view::npos)
    return fail("unsupported label pattern `" + std::string(pattern) + "`: only `*` and `?` are wildcards");
  Glob glob;
  glob.text_ = std::string(pattern);
  // Without a wildcard, matches() compares the label exactly.
  glob.wildcard_ = pattern.find_first_of("*?") != std::string_view::npos;
  return glob;
}

bool Glob::matches(std::string_view label) const { return wildcard_ ? glob_match(text_, label) : label == text_; }

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

Status add_capability(Tables& tables, const Capability& capability) {
  // A capability for another platform is skipped successfully and leaves the tables untouched.
  if (!platform_fits(capability.platforms)) return {};

  Resolved resolved;
  // Resolution writes only into the local `resolved`, so a failing identifier leaves the tables as
  // they were.
  for (const auto& identifier : capability.permissions)
    if (auto ok = resolve(tables, identifier, resolved, 0); !ok) return ok;

  GrantEntry base;
  for (const auto& w : capability.windows) {
    auto glob = Glob::compile(w);
    if (!glob) return fail(glob.error());
    base.windows.push_back(std::move(*glob));
  }
  for (const auto& v : capability.webviews) {
    auto glob = Glob::compile(v);
    if (!glob) return fail(glob.error());
    base.webviews.push_back(std::move(*glob));
  }

  std::vector<GrantEntry> entries;
  // One entry per origin: a local one when the capability is local, then one remote entry per URL
  // pattern. A capability that is neither local nor lists URLs yields no entries.
  if (capability.local) entries.push_back(base);
  for (const auto& text : capability.remote_urls) {
    auto pattern = UrlPattern::parse(text);
    if (!pattern) return fail(pattern.error());
    GrantEntry entry = base;
    entry.context = Context{Context::Kind::remote, std::move(*pattern)};
    entries.push_back(std::move(entry));
  }

  // Everything resolved: only now do the tables change.
  auto add = [&](std::map<std::string, std::vector<GrantEntry>>& map, const std::vector<std::string>& commands) {
    // A command named twice in one capability gets its entries once; a later capability naming it
    // again appends its own entries as well.
    std::set<std::string> seen;
    for (const auto& command : commands) {
      if (!seen.insert(command).second) continue;
      // operator[] creates the command's list even when `entries` is empty.
      auto& list = map[command];
      list.insert(list.end(), entries.begin(), entries.end());
    }
  };
  add(tables.allowed_commands, resolved.allowed);
  add(tables.denied_commands, resolved.denied);
  return {};
}

Result<std::vector<GrantEntry>> judge(const Tables& tables, std::string_view command, const Caller& caller) {
  // The remote caller's URL, unless its origin is opaque (which no pattern admits).
  std::optional<Url> own;
  const Url* url = nullptr;
  // A local caller needs no URL. The text "null" is the serialized opaque origin, so it is not
  // parsed.
  if (!caller.local && caller.url != "null") {
    if (!caller.parsed_url)
      if (auto parsed = parse_url(caller.url)) own = std::move(*parsed);
    // Prefers the caller's own parsed URL; an unparsable URL leaves `url` null, and then no remote
    // entry fits.
    const Url* parsed = caller.parsed_url ? &*caller.parsed_url : own ? &*own : nullptr;
    if (parsed && !url_origin(*parsed).opaque()) url = parsed;
  }

  // Denials are matched by origin alone, without the labels, and they win over any allow.
  if (const auto* denied = entries_of(tables.denied_commands, command)) {
    for (const auto& entry : *denied)
      if (origin_fits(entry.context, caller, url)) return fail(not_allowed_text(command));
  }

  std::vector<GrantEntry> admitted;
  if (const auto* allowed = entries_of(tables.allowed_commands, command)) {
    for (const auto& entry : *allowed)
      if (origin_fits(entry.context, caller, url) && label_fits(entry, caller)) admitted.push_back(entry);
  }
  if (!admitted.empty()) return admitted;
  // A bare application command with no admitting entry is let through with an empty list while
  // app_commands_judged is false; facility commands are always refused here.
  if (!command.starts_with("plugin:") && !tables.app_commands_judged) return admitted;
  return fail(not_allowed_text(command));
}

}  // namespace shell::acl
