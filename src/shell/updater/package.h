#pragma once
// From verified package bytes to the installer on disk: the package kind, the
// private folder, ZIP unpacking within the limits.
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/platform/package_files.h"
#include "shell/platform/process.h"
#include "shell/base/result.h"
#include "shell/updater/limits.h"

namespace shell::updater {

inline constexpr std::string_view no_installer_in_archive_text = "binary for the current target not found in the archive";
inline constexpr std::string_view unknown_package_text = "invalid updater binary format";
using platform::no_windows_installer_text;
// "update archive has more than 10000 entries"
std::string too_many_entries_text(uint64_t max_entries);
// "update archive unpacks to more than 2 GiB"
std::string unpacks_too_large_text(uint64_t max_bytes);

enum class PackageKind { zip, exe, msi };
// By the first bytes; the error is "invalid updater binary format".
Result<PackageKind> detect_package_kind(std::string_view bytes);

using platform::InstallerKind;
struct Installer {
  InstallerKind kind;
  std::filesystem::path path;
  std::filesystem::path folder;  // the private folder it lives in
  platform::FolderClaim claim;   // on that folder, while the installer may still need it
};

// Unpacks a ZIP archive into `folder`: the first top-level ".exe" or ".msi"
// file in archive order is the installer. Every entry is judged before the
// first is written: absolute paths, ".." components, links, more entries than
// the limit, a Windows Installer package where there is no Windows Installer
// and an archive without an installer are refused with nothing written; the
// unpacked bytes are counted while writing and stop at the limit.
Result<Installer> extract_zip(std::string_view bytes, const std::filesystem::path& folder,
                              const Limits& limits = release_limits);

// Writes the verified package into a new private folder below `temp_root`
// (ZIP: unpacked there) and returns the installer with the folder's claim. On
// failure the folder is removed again.
Result<Installer> stage_package(std::string_view bytes, const std::string& version,
                                const std::filesystem::path& temp_root, const Limits& limits = release_limits);

}  // namespace shell::updater
