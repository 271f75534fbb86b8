// Package kinds, ZIP unpacking and the private temporary folder.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <system_error>

#include "shell/updater.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// Formats an errno value as the system message followed by the number, e.g. ENOENT as "No such
// file or directory (os error 2)".
std::string os_error(int code) { return std::system_category().message(code) + " (os error " + std::to_string(code) + ")"; }

// The last extension of a file name, without the dot; none for ".exe" or "exe".
std::string_view extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

std::optional<InstallerKind> installer_kind_of(std::string_view name) {
  auto ext = extension_of(name);
  if (ext == "exe") return InstallerKind::nsis;
  if (ext == "msi") return InstallerKind::msi;
  return std::nullopt;
}

// Splits an entry name into safe components. Backslashes count as separators
// too, so a name that escapes on Windows is refused here as well.
Result<std::vector<std::string>> safe_components(std::string_view name) {
  auto refuse = [&](std::string_view why) {
    return fail("the archive entry `" + std::string(name) + "` " + std::string(why) + ", so it is refused");
  };
  if (name.empty()) return refuse("has no name");
  if (name.front() == '/' || name.front() == '\\') return refuse("has an absolute path");
  if (name.size() >= 2 && name[1] == ':') return refuse("has an absolute path");
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t sep = name.find_first_of("/\\", start);
    std::string_view part = name.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    if (part == "..") return refuse("leaves the extraction folder");
    if (!part.empty() && part != ".") {
      if (part.find('\0') != std::string_view::npos || part.find(':') != std::string_view::npos)
        return refuse("has an invalid name");
      parts.emplace_back(part);
    }
    if (sep == std::string_view::npos) break;
    start = sep + 1;
  }
  return parts;
}

// Creates the directories of `parts` below `root` (private, never following a link).
Status make_dirs(const fs::path& root, const std::vector<std::string>& parts, size_t count) {
  fs::path dir = root;
  // `count` lets a folder entry create all its parts and a file entry all but the last. An
  // existing path is accepted only when lstat, which does not follow links, finds a directory; a
  // link or a file in the way fails with the mkdir error.
  for (size_t i = 0; i < count; ++i) {
    dir /= parts[i];
    if (::mkdir(dir.c_str(), 0700) != 0) {
      int err = errno;
      struct stat st;
      if (err != EEXIST || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(os_error(err));
    }
  }
  return {};
}

Status write_new_file(const fs::path& path, const std::function<Result<bool>(int fd)>& fill) {
  // O_EXCL refuses a path that already exists and O_NOFOLLOW a final link, so each file written
  // here is new; mode 0600 gives access to the owner only.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  auto written = fill(fd);
  // The descriptor is closed whatever `fill` returned; a fill error is reported ahead of a close
  // error.
  int close_err = ::close(fd) == 0 ? 0 : errno;
  if (!written) return fail(written.error());
  if (close_err) return fail(os_error(close_err));
  return {};
}

Result<bool> write_all(int fd, const char* data, size_t size) {
  // write may take fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

Result<fs::path> make_private_folder(const fs::path& temp_root) {
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700, which is why the
  // pattern is a mutable string.
  std::string pattern = (temp_root / "dovra.derez-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno));  // mode 0700
  return fs::path(pattern);
}

}  // namespace

Result<PackageKind> detect_package_kind(std::string_view bytes) {
  // A prefix shorter than the magic, including empty input, simply fails to match, so short data
  // falls through to the unknown-package error.
  auto starts = [&](std::string_view magic) { return bytes.substr(0, magic.size()) == magic; };
  using namespace std::string_view_literals;
  // The three ZIP signatures are tried first, then the executable and installer-database ones; the
  // first match decides.
  if (starts("PK\x03\x04"sv) || starts("PK\x05\x06"sv) || starts("PK\x07\x08"sv)) return PackageKind::zip;
  if (starts("MZ"sv)) return PackageKind::exe;
  if (starts("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
  return fail(std::string(unknown_package_text));
}

// Reads and writes in one pass, so a failure part-way leaves the files already written;
// stage_package removes the whole folder then.
Result<Installer> extract_zip(std::string_view bytes, const fs::path& folder) {
  std::unique_ptr<archive, decltype(&archive_read_free)> reader(archive_read_new(), archive_read_free);
  if (!reader) return fail("the ZIP reader could not be created");
  archive* a = reader.get();
  archive_read_support_format_zip(a);
  auto reader_error = [&] {
    const char* text = archive_error_string(a);
    return fail(std::string("invalid zip archive: ") + (text ? text : "unreadable data"));
  };
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return reader_error();

  std::optional<Installer> found;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return reader_error();
    const char* raw_name = archive_entry_pathname(entry);
    std::string name = raw_name ? raw_name : "";
    if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
        archive_entry_filetype(entry) == AE_IFLNK)
      return fail("the archive entry `" + name + "` is a link, so it is refused");
    auto parts = safe_components(name);
    if (!parts) return fail(parts.error());
    auto type = archive_entry_filetype(entry);
    // A folder entry creates every one of its parts; a file entry below creates only its parents.
    if (type == AE_IFDIR) {
      if (auto ok = make_dirs(folder, *parts, parts->size()); !ok) return fail(ok.error());
      continue;
    }
    if (type != AE_IFREG) return fail("the archive entry `" + name + "` is not a regular file, so it is refused");
    if (parts->empty()) return fail("the archive entry `" + name + "` has no name, so it is refused");
    if (auto ok = make_dirs(folder, *parts, parts->size() - 1); !ok) return fail(ok.error());
    fs::path target = folder;
    for (const auto& p : *parts) target /= p;

    auto ok = write_new_file(target, [&](int fd) -> Result<bool> {
      const void* block;
      size_t size;
      la_int64_t offset;
      while (true) {
        int rr = archive_read_data_block(a, &block, &size, &offset);
        if (rr == ARCHIVE_EOF) return true;
        if (rr < ARCHIVE_WARN) {
          const char* text = archive_error_string(a);
          return fail(std::string("invalid zip archive: ") + (text ? text : "unreadable data"));
        }
        // Each block is placed at the offset libarchive reports, so a gap between blocks is left
        // unwritten in the file.
        if (::lseek(fd, offset, SEEK_SET) < 0) return fail(os_error(errno));
        if (auto w = write_all(fd, static_cast<const char*>(block), size); !w) return w;
      }
    });
    if (!ok) return fail(ok.error());

    // The installer is the first top-level file with an installer extension, recorded only after
    // its bytes are written; files in subfolders never qualify.
    if (!found && parts->size() == 1)
      if (auto kind = installer_kind_of(parts->front())) found = Installer{*kind, target, folder};
  }
  // Every entry has been written before this check, so an archive without an installer still fails
  // only at the end.
  if (!found) return fail(std::string(no_installer_in_archive_text));
  return *found;
}

Result<Installer> stage_package(std::string_view bytes, const std::string& version, const fs::path& temp_root) {
  // The kind is detected before the folder is made, so unrecognised bytes create nothing on disk.
  auto kind = detect_package_kind(bytes);
  if (!kind) return fail(kind.error());
  auto folder = make_private_folder(temp_root);
  if (!folder) return fail(folder.error());

  // Placeholder only: each branch below replaces it.
  Result<Installer> installer = fail("");
  if (*kind == PackageKind::zip) {
    installer = extract_zip(bytes, *folder);
  } else {
    bool exe = *kind == PackageKind::exe;
    // The version string goes into the file name as given.
    fs::path path = *folder / ("dovra.derez-" + version + "-installer" + (exe ? ".exe" : ".msi"));
    auto ok = write_new_file(path, [&](int fd) { return write_all(fd, bytes.data(), bytes.size()); });
    if (ok)
      installer = Installer{exe ? InstallerKind::nsis : InstallerKind::msi, path, *folder};
    else
      installer = fail(ok.error());
  }
  // Any failure removes the folder and everything in it, ignoring errors from the removal; on
  // success the folder stays for the caller.
  if (!installer) {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
  }
  return installer;
}

}  // namespace shell::updater
