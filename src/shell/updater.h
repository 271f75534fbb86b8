#pragma once
// The update facility: reads the release manifest, compares versions, picks the
// platform entry, downloads and verifies the package, unpacks it safely and
// builds the installer's command line. Network calls block; callers run them
// on the runtime's blocking pool.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/http.h"
#include "shell/result.h"
#include "shell/version.h"

namespace shell::updater {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view insecure_endpoint_text =
    "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view bad_status_text = "Could not fetch a valid release JSON from the remote";
inline constexpr std::string_view no_installer_in_archive_text = "binary for the current target not found in the archive";
inline constexpr std::string_view unknown_package_text = "invalid updater binary format";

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

// The manifest request: GET of the first endpoint with Accept "application/json".
using Fetch = std::function<Result<http::Response>(const http::Request&)>;
Result<std::optional<UpdateRecord>> check(const Settings& settings, const Fetch& fetch);
Result<std::optional<UpdateRecord>> check(const Settings& settings);

// The package into memory, with Accept "application/octet-stream"; a status
// outside 200-299 gives "`Download request failed with status: 404 Not Found`".
Result<std::string> download(const UpdateRecord& record, const Fetch& fetch);
std::string download_status_text(long status);

enum class PackageKind { zip, exe, msi };
// By the first bytes; the error is "invalid updater binary format".
Result<PackageKind> detect_package_kind(std::string_view bytes);

enum class InstallerKind { nsis, msi };
struct Installer {
  InstallerKind kind;
  std::filesystem::path path;
  std::filesystem::path folder;  // the private folder it lives in
};

// Unpacks a ZIP archive into `folder`. Entries with absolute paths, ".."
// components or links are refused; nothing is written outside `folder`.
// Returns the first top-level ".exe" or ".msi" file in archive order.
Result<Installer> extract_zip(std::string_view bytes, const std::filesystem::path& folder);

// Writes the verified package into a new private temporary folder (ZIP:
// unpacked there) and returns the installer. The folder is removed on failure.
Result<Installer> stage_package(std::string_view bytes, const std::string& version,
                                const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;
  std::filesystem::path folder;  // the private folder of the package, removed if the start fails
};
// `relaunch_args`: the running process's arguments after its program path.
InstallerCommand installer_command(const Installer& installer, const std::vector<std::string>& relaunch_args,
                                   const std::optional<std::string>& system_root);

// Download, verify against the record's key, stage: the command that starts
// exactly the verified bytes.
Result<InstallerCommand> prepare_installer(const UpdateRecord& record, const Fetch& fetch,
                                           const std::vector<std::string>& relaunch_args,
                                           const std::optional<std::string>& system_root,
                                           const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());

// The HTTP request of the settings' client (user agent, extra CA).
http::Request make_request(const Settings& settings, std::string url, std::string accept);

}  // namespace shell::updater
