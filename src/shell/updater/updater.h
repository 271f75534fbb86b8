#pragma once
// The update facility: reads the release manifest, compares versions, picks the
// platform entry, downloads and verifies the package and stages it for the
// installer start. Requests are asynchronous: no thread waits for the network.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/updater/http.h"
#include "shell/base/result.h"
#include "shell/updater/limits.h"
#include "shell/updater/package.h"
#include "shell/core/version.h"

namespace shell::updater {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view insecure_endpoint_text =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view bad_status_text = "Could not fetch a valid release JSON from the remote";
// "update manifest larger than 1 MiB", "update package larger than 1 GiB"
std::string manifest_too_large_text(uint64_t max_bytes);
std::string package_too_large_text(uint64_t max_bytes);

// What this build is: the platform keys of the manifest follow from it.
struct Target {
  std::string os;
  std::string arch;
  std::optional<std::string> installer_kind;  // "nsis" for the Windows build
};
Target build_target();
// "<os>-<arch>-<kind>" (when the build records a kind), then "<os>-<arch>".
std::vector<std::string> platform_keys(const Target& target);
// "None of the fallback platforms `[\"a\", \"b\"]` were found in the response `platforms` object"
std::string fallback_platforms_text(const std::vector<std::string>& keys);

// The checker's settings; a record keeps those in force when it was made.
struct Settings {
  std::string pubkey;  // Base64 text of a minisign public-key file
  Version current_version;
  std::string user_agent;
  std::string extra_ca_file;  // test builds only
  Target target;
  std::vector<std::string> endpoints;
  Limits limits = release_limits;
};

// Replaces the endpoint list; every address must parse and be https.
Status set_endpoints(Settings& settings, const std::vector<std::string>& urls);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
  std::optional<PlatformEntry> everywhere;  // top-level "url"/"signature" when there are no platforms
  Json raw;
};
Result<Manifest> parse_manifest(const Json& json);

// RFC 3339 date-time ("2024-05-01T10:00:00Z", "...+02:00", fractions allowed).
bool is_rfc3339(std::string_view text);

struct UpdateRecord {
  std::string version;          // offered
  std::string current_version;  // running
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string target;  // the platform key that matched, or the first key for a top-level entry
  std::string download_url;
  std::string signature;
  Json raw;
  Settings settings;
};

// An update when the manifest's version is strictly newer, else nothing.
Result<std::optional<UpdateRecord>> evaluate_manifest(const Manifest& manifest, const Settings& settings);
// Status and body of the manifest request to the outcome of the check.
Result<std::optional<UpdateRecord>> read_manifest_response(const http::Response& response, const Settings& settings);

// The network as the updater sees it: starts a request and calls back once.
using Fetch = std::function<void(http::Request, http::Done)>;
using CheckDone = std::function<void(Result<std::optional<UpdateRecord>>)>;

// The manifest request: GET of the first endpoint with Accept "application/json",
// within the settings' limits.
void check(const Settings& settings, const Fetch& fetch, CheckDone done);

// The package into memory, with Accept "application/octet-stream", within the
// record's limits; a status outside 200-299 gives
// "`Download request failed with status: 404 Not Found`". The download stops
// early once `abandoned` (when given) says so.
void download(const UpdateRecord& record, const Fetch& fetch, std::function<void(Result<std::string>)> done,
              std::function<bool()> abandoned = {});
std::string download_status_text(long status);

// Verifies the downloaded bytes against the record's key and stages them: the
// installer that holds exactly the verified bytes, in its private folder.
struct StagedInstaller {
  platform::InstallerLaunch launch;  // its folder_claim is `claim`'s
  std::filesystem::path folder;
  platform::FolderClaim claim;
};
Result<StagedInstaller> stage_verified_installer(const UpdateRecord& record, std::string_view bytes,
                                                 const std::vector<std::string>& relaunch_args,
                                                 const std::filesystem::path& temp_root);
// For an installer that is not started after all: its folder goes.
void discard(StagedInstaller& staged);

// The HTTP request of the settings' client (user agent, extra CA, stall limit).
http::Request make_request(const Settings& settings, std::string url, std::string accept);

}  // namespace shell::updater
