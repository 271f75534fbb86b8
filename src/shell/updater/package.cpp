// Package kinds and staging into a private folder.
#include "shell/updater/package.h"

#include "shell/platform/package_files.h"

namespace shell::updater {
namespace fs = std::filesystem;

std::string too_many_entries_text(uint64_t max_entries) {
  return "update archive has more than " + std::to_string(max_entries) + " entries";
}

std::string unpacks_too_large_text(uint64_t max_bytes) {
  return "update archive unpacks to more than " + size_text(max_bytes);
}

// Looks only at the leading bytes: three ZIP prefixes, "MZ" for exe and an eight-byte header for
// msi. Input shorter than a prefix fails that comparison because substr shortens.
Result<PackageKind> detect_package_kind(std::string_view bytes) {
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  if (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv) || starts("PK\x07\x08"sv)) return PackageKind::zip;
  if (starts("MZ"sv)) return PackageKind::exe;
  if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
  return fail(std::string(unknown_package_text));
}

Result<Installer> stage_package(std::string_view bytes, const std::string& version, const fs::path& temp_root,
                                const Limits& limits) {
  auto kind = detect_package_kind(bytes);
  if (!kind) return fail(kind.error());
  // An msi package is refused before any folder is created when the system has no Windows
  // Installer.
  if (*kind == PackageKind::msi && !platform::has_windows_installer()) return fail(std::string(no_windows_installer_text));
  auto folder = platform::make_private_folder(temp_root);
  if (!folder) return fail(folder.error());

  // Used for exe and msi: the whole package is written as one file named after the version, and an
  // exe counts as an nsis installer.
  auto write_single = [&]() -> Result<Installer> {
    bool exe = *kind == PackageKind::exe;
    fs::path path = folder->path / platform::path_from_utf8("dovra.derez-" + version + "-installer" + (exe ? ".exe" : ".msi"));
    auto file = platform::NewFile::create(path);
    if (!file) return fail(file.error());
    if (auto ok = file->write(bytes); !ok) return fail(ok.error());
    if (auto ok = file->close(); !ok) return fail(ok.error());
    return Installer{exe ? InstallerKind::nsis : InstallerKind::msi, path, folder->path, {}};
  };
  auto installer = *kind == PackageKind::zip ? extract_zip(bytes, folder->path, limits) : write_single();
  // On failure the claim is released before the folder is removed, and the error is returned
  // unchanged.
  if (!installer) {
    folder->claim.release();
    platform::remove_folder(folder->path);
    return installer;
  }
  // The claim moves into the result so the folder stays claimed while the installer may still need
  // it.
  installer->claim = std::move(folder->claim);
  return installer;
}

}  // namespace shell::updater
