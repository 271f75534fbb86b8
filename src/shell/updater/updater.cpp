/*
 * Turns an update server's answers into a staged, verified installer. check fetches a JSON
 * manifest from the first endpoint over https only and within the manifest size limit.
 * read_manifest_response parses it with a depth limit, parse_manifest validates its fields, and
 * evaluate_manifest returns an UpdateRecord only for a newer version with an entry for this
 * target. The record carries a copy of the Settings, so download and stage_verified_installer use
 * the same limits and key. The signature is verified against the downloaded bytes and the
 * announced version before anything is written, and discard removes a staged folder again.
 */
#include "shell/updater/updater.h"

#include <stdexcept>

#include "shell/core/dispatch.h"
#include "shell/platform/package_files.h"
#include "shell/updater/minisign.h"
#include "shell/url/url.h"

namespace shell::updater {
namespace {

// Absent and JSON null both give an empty optional; any other non-string value is a type error
// naming the field.
Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string())
    return fail(invalid_type_text(*it, "a string for the field `" + std::string(key) + "`"));
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> checked_url(const std::string& text) {
  auto url = parse_url(text);
  if (!url) return fail(url.error());
  return url->href();
}

// where is appended to type errors, e.g. " for the platform `linux-x86_64`". Both url and
// signature must be present strings, and the url is returned as re-serialised by parse_url.
Result<PlatformEntry> read_entry(const Json& obj, std::string_view where) {
  if (!obj.is_object()) return fail(invalid_type_text(obj, "a platform entry" + std::string(where)));
  auto url = optional_string(obj, "url");
  if (!url) return fail(url.error());
  if (!*url) return fail("the `url` field was not set on the updater response");
  auto signature = optional_string(obj, "signature");
  if (!signature) return fail(signature.error());
  if (!*signature) return fail("the `signature` field was not set on the updater response");
  auto href = checked_url(**url);
  if (!href) return fail(href.error());
  return PlatformEntry{*href, **signature};
}

// False when fewer than n characters remain from pos, so callers may index freely after a true
// result.
bool digits(std::string_view s, size_t pos, size_t n) {
  if (pos + n > s.size()) return false;
  for (size_t i = pos; i < pos + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}
// Does no checks of its own; each caller runs digits over the same range first.
int number(std::string_view s, size_t pos, size_t n) {
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// Deepest JSON nesting read_manifest_response accepts; deeper bodies fail while parsing.
constexpr int max_manifest_depth = 128;

}  // namespace

// installer_kind is only set on Windows, which gives that target its extra, more specific platform
// key.
Target build_target() {
  Target t;
#if defined(_WIN32)
  t.os = "windows";
  t.installer_kind = "nsis";
#elif defined(__APPLE__)
  t.os = "darwin";
#else
  t.os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  t.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  t.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  t.arch = "i686";
#else
  t.arch = "unknown";
#endif
  return t;
}

// Most specific key first: os "windows", arch "x86_64" and kind "nsis" give
// {"windows-x86_64-nsis", "windows-x86_64"}; without a kind, only "windows-x86_64".
std::vector<std::string> platform_keys(const Target& target) {
  std::string base = target.os + "-" + target.arch;
  if (target.installer_kind) return {base + "-" + *target.installer_kind, base};
  return {base};
}

// Keys {"a", "b"} appear as ["a", "b"] inside the message.
std::string fallback_platforms_text(const std::vector<std::string>& keys) {
  std::string list = "[";
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + keys[i] + "\"";
  }
  list += "]";
  return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
}

// All or nothing: settings keep their old endpoints if any URL fails to parse or is not https.
// Stored URLs are in href form.
Status set_endpoints(Settings& settings, const std::vector<std::string>& urls) {
  std::vector<std::string> checked;
  for (const auto& text : urls) {
    auto url = parse_url(text);
    if (!url) return fail(url.error());
    if (url->scheme() != "https") return fail(std::string(insecure_endpoint_text));
    checked.push_back(url->href());
  }
  settings.endpoints = std::move(checked);
  return {};
}

bool is_rfc3339(std::string_view s) {
  // date-time = full-date ("T" / "t" / " ") full-time
  if (s.size() < 20 || !digits(s, 0, 4) || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A year divisible by 4 is leap unless divisible by 100 and not by 400, which gives February 28
  // days; a second of 60 is allowed for a leap second.
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int max_day = days[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > max_day || hour > 23 || minute > 59 || second > 60) return false;
  size_t pos = 19;
  // The fraction is optional, but a dot must be followed by at least one digit.
  if (s[pos] == '.') {
    size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= s.size()) return false;
  // Nothing may follow Z. An offset must be exactly "+HH:MM" or "-HH:MM", six characters ending
  // the string, with hours up to 23 and minutes up to 59.
  if (s[pos] == 'Z' || s[pos] == 'z') return pos + 1 == s.size();
  if (s[pos] != '+' && s[pos] != '-') return false;
  if (pos + 6 != s.size() || !digits(s, pos + 1, 2) || s[pos + 3] != ':' || !digits(s, pos + 4, 2)) return false;
  return number(s, pos + 1, 2) <= 23 && number(s, pos + 4, 2) <= 59;
}

Result<Manifest> parse_manifest(const Json& json) {
  if (!json.is_object()) return fail(invalid_type_text(json, "a release manifest object"));
  Manifest m;
  m.raw = json;

  // A present "version" key wins even when null; the type check below then fails rather than
  // falling back to "name".
  const Json* version = nullptr;
  if (auto it = json.find("version"); it != json.end())
    version = &*it;
  else if (auto name = json.find("name"); name != json.end())
    version = &*name;
  if (!version) return fail("missing field `version`");
  if (!version->is_string()) return fail(invalid_type_text(*version, "a semver version string"));
  std::string_view text = version->get_ref<const std::string&>();
  // Release names are often written "v1.2.3".
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  auto parsed = parse_version(text);
  if (!parsed) return fail(parsed.error());
  m.version = *parsed;

  auto notes = optional_string(json, "notes");
  if (!notes) return fail(notes.error());
  m.notes = *notes;

  auto pub_date = optional_string(json, "pub_date");
  if (!pub_date) return fail(pub_date.error());
  if (*pub_date && !is_rfc3339(**pub_date))
    return fail("invalid value: string \"" + **pub_date + "\", expected an RFC 3339 date-time for the field `pub_date`");
  m.pub_date = *pub_date;

  auto platforms = json.find("platforms");
  // With no platforms map, or a null one, the top-level object itself must carry url and signature
  // and serves every target.
  if (platforms != json.end() && !platforms->is_null()) {
    if (!platforms->is_object())
      return fail(invalid_type_text(*platforms, "a map for the field `platforms`"));
    m.platforms.emplace();
    // One bad entry fails the whole manifest.
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value, " for the platform `" + key + "`");
      if (!entry) return fail(entry.error());
      m.platforms->emplace_back(key, *entry);
    }
  } else {
    auto entry = read_entry(json, "");
    if (!entry) return fail(entry.error());
    m.everywhere = *entry;
  }
  return m;
}

Result<std::optional<UpdateRecord>> evaluate_manifest(const Manifest& manifest, const Settings& settings) {
  // An equal or older version is no update and comes back as an empty optional, not an error.
  if (compare_versions(manifest.version, settings.current_version) <= 0) return std::optional<UpdateRecord>();
  auto keys = platform_keys(settings.target);
  const PlatformEntry* entry = nullptr;
  std::string matched;
  if (manifest.platforms) {
    // Preference follows the order of keys, not the manifest's: each key scans the whole list in
    // turn, so the "-nsis" key wins even when listed later.
    for (const auto& key : keys) {
      for (const auto& [name, value] : *manifest.platforms)
        if (name == key) {
          entry = &value;
          matched = key;
          break;
        }
      if (entry) break;
    }
    if (!entry) return fail(fallback_platforms_text(keys));
  } else {
    entry = &*manifest.everywhere;
    // With one entry for all targets, the most specific key is reported as the target.
    matched = keys.front();
  }
  UpdateRecord record;
  record.version = manifest.version.to_string();
  record.current_version = settings.current_version.to_string();
  record.notes = manifest.notes;
  record.pub_date = manifest.pub_date;
  record.target = matched;
  record.download_url = entry->url;
  record.signature = entry->signature;
  record.raw = manifest.raw;
  record.settings = settings;
  return std::optional<UpdateRecord>(std::move(record));
}

Result<std::optional<UpdateRecord>> read_manifest_response(const http::Response& response, const Settings& settings) {
  // 204 means no update; any other status outside 200–299 fails before the body is parsed.
  if (response.status == 204) return std::optional<UpdateRecord>();
  if (response.status < 200 || response.status > 299) return fail(std::string(bad_status_text));
  Json json;
  try {
    // Copying a JSON value recurses once per level, so a body nested deep
    // enough would overflow the stack where the record takes its copy.
    json = Json::parse(response.body, [](int depth, Json::parse_event_t, Json&) {
      // Throwing from the callback aborts parsing; the catch below turns the exception text into
      // the error.
      if (depth > max_manifest_depth) throw std::runtime_error("recursion limit exceeded");
      return true;
    });
  } catch (const std::exception& e) {
    return fail(std::string("error decoding response body: ") + e.what());
  }
  auto manifest = parse_manifest(json);
  if (!manifest) return fail(manifest.error());
  return evaluate_manifest(*manifest, settings);
}

std::string manifest_too_large_text(uint64_t max_bytes) { return "update manifest larger than " + size_text(max_bytes); }

std::string package_too_large_text(uint64_t max_bytes) { return "update package larger than " + size_text(max_bytes); }

http::Request make_request(const Settings& settings, std::string url, std::string accept) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"Accept", std::move(accept)}};
  request.user_agent = settings.user_agent;
  request.extra_ca_file = settings.extra_ca_file;
  request.stall_limit = settings.limits.stall;
  return request;
}

void check(const Settings& settings, const Fetch& fetch, CheckDone done) {
  // Only the first endpoint is requested.
  if (settings.endpoints.empty()) return done(fail("Updater does not have any endpoints set."));
  auto request = make_request(settings, settings.endpoints.front(), "application/json");
  request.https_only = true;
  request.max_body = settings.limits.manifest_bytes;
  request.too_large_text = manifest_too_large_text(settings.limits.manifest_bytes);
  // settings is captured by copy so the callback does not rely on the caller's Settings still
  // existing when it runs. Transport errors pass through, and the status is judged by
  // read_manifest_response.
  fetch(std::move(request), [settings, done = std::move(done)](Result<http::Response> response) {
    if (!response) return done(fail(response.error()));
    done(read_manifest_response(*response, settings));
  });
}

std::string download_status_text(long status) {
  return "`Download request failed with status: " + std::to_string(status) + " " + http::reason_phrase(status) + "`";
}

void download(const UpdateRecord& record, const Fetch& fetch, std::function<void(Result<std::string>)> done,
              std::function<bool()> abandoned) {
  auto request = make_request(record.settings, record.download_url, "application/octet-stream");
  // Polled while the transfer runs; once it returns true, the download fails.
  request.abandoned = std::move(abandoned);
  request.max_body = record.settings.limits.package_bytes;
  request.too_large_text = package_too_large_text(record.settings.limits.package_bytes);
  fetch(std::move(request), [done = std::move(done)](Result<http::Response> response) {
    if (!response) return done(fail(response.error()));
    // A status outside 200–299 fails. For example, 404 yields the number and its reason phrase
    // inside backticks.
    if (response->status < 200 || response->status > 299) return done(fail(download_status_text(response->status)));
    done(std::move(response->body));
  });
}

Result<StagedInstaller> stage_verified_installer(const UpdateRecord& record, std::string_view bytes,
                                                 const std::vector<std::string>& relaunch_args,
                                                  const std::filesystem::path& temp_root) {
  // Signature and version are checked before stage_package writes anything, so unverified bytes
  // never reach disk.
  if (auto ok = verify_update_signature(bytes, record.settings.pubkey, record.signature, record.version); !ok)
    return fail(ok.error());
  auto installer = stage_package(bytes, record.version, temp_root, record.settings.limits);
  if (!installer) return fail(installer.error());
  // The launch gets the claim's handle while the StagedInstaller takes ownership of the claim
  // itself.
  platform::InstallerLaunch launch{installer->kind, installer->path, relaunch_args, installer->claim.handle()};
  return StagedInstaller{std::move(launch), installer->folder, std::move(installer->claim)};
}

// Releases the claim before removing the folder, the same order stage_package uses on failure.
void discard(StagedInstaller& staged) {
  staged.claim.release();
  platform::remove_folder(staged.folder);
}

}  // namespace shell::updater
