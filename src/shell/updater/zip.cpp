// ZIP packages, read with libarchive: judged whole first, then written.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "shell/platform/package_files.h"
#include "shell/updater/package.h"

namespace shell::updater {
namespace {

namespace fs = std::filesystem;

// The last extension of a file name, without the dot; none for ".exe" or "exe".
std::string_view extension_of(std::string_view name) {
  // The last dot decides, so "setup.tar.exe" gives "exe" and "setup." gives an empty extension; a
  // name whose only dot is its first byte has none.
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The comparison is case-sensitive, so "SETUP.EXE" has no kind; only these two extensions can make
// a file the installer.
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
  // A colon as the second byte marks a drive form such as "C:x" or "C:\x", which is refused before
  // any splitting.
  if (name.size() >= 2 && name[1] == ':') return refuse("has an absolute path");
  std::vector<std::string> parts;
  size_t start = 0;
  // Each pass takes the text up to the next separator. Empty and "." parts are dropped, so
  // "./a//b/" gives {"a", "b"}, while a ".." part refuses the whole name even where it would stay
  // inside, as in "a/../b". The loop ends only through the break after the last part.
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
  // A name made only of separators and dots, such as "./", yields an empty list; next_entry
  // accepts that for a folder and refuses it for a file.
  return parts;
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string reader_text(archive* a) {
  const char* text = archive_error_string(a);
  return std::string("invalid zip archive: ") + (text ? text : "unreadable data");
}

// Only the ZIP format is enabled. The reader reads straight from the caller's buffer, so `bytes`
// must outlive the returned Reader.
Result<Reader> open_zip(std::string_view bytes) {
  Reader reader(archive_read_new(), archive_read_free);
  if (!reader) return fail("the ZIP reader could not be created");
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(reader_text(reader.get()));
  return reader;
}

struct Entry {
  std::vector<std::string> parts;
  bool folder = false;
  uint64_t announced_size = 0;  // as the headers say
};

// The next entry, judged; nothing when the archive ends.
Result<std::optional<Entry>> next_entry(archive* a) {
  archive_entry* entry = nullptr;
  int r = archive_read_next_header(a, &entry);
  if (r == ARCHIVE_EOF) return std::optional<Entry>();
  // Warnings still yield a usable header and pass; only worse codes stop the read, with
  // libarchive's message.
  if (r < ARCHIVE_WARN) return fail(reader_text(a));
  const char* raw_name = archive_entry_pathname(entry);
  std::string name = raw_name ? raw_name : "";
  // Links are refused first, so their message names the link rather than a later name or type
  // problem.
  if (archive_entry_hardlink(entry) != nullptr || archive_entry_symlink(entry) != nullptr ||
      archive_entry_filetype(entry) == AE_IFLNK)
    return fail("the archive entry `" + name + "` is a link, so it is refused");
  auto parts = safe_components(name);
  if (!parts) return fail(parts.error());
  auto type = archive_entry_filetype(entry);
  if (type != AE_IFDIR && type != AE_IFREG)
    return fail("the archive entry `" + name + "` is not a regular file, so it is refused");
  if (type == AE_IFREG && parts->empty()) return fail("the archive entry `" + name + "` has no name, so it is refused");
  // An unset size counts as zero and a negative one is clamped to zero, so this is only the
  // headers' claim.
  uint64_t size = archive_entry_size_is_set(entry) ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry))) : 0;
  return std::optional<Entry>(Entry{std::move(*parts), type == AE_IFDIR, size});
}

struct Plan {
  std::string installer;  // top-level file name
  InstallerKind kind;
};

// Reads the entries' headers only: nothing is written before all of them pass.
Result<Plan> judge(std::string_view bytes, const Limits& limits) {
  // This pass reads headers only. extract_zip has to open a second reader because a libarchive
  // read goes forward only.
  auto reader = open_zip(bytes);
  if (!reader) return fail(reader.error());
  std::optional<Plan> plan;
  uint64_t entries = 0, announced = 0;
  while (true) {
    auto entry = next_entry(reader->get());
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    // Folders count toward the entry limit as well as files.
    if (++entries > limits.archive_entries) return fail(too_many_entries_text(limits.archive_entries));
    const Entry& e = **entry;
    announced += e.announced_size;
    if (announced > limits.unpacked_bytes) return fail(unpacks_too_large_text(limits.unpacked_bytes));
    // Only the first top-level file with an installer extension becomes the plan;
    // "tools/setup.exe" never counts, and a later top-level installer is ignored.
    if (!plan && !e.folder && e.parts.size() == 1)
      if (auto kind = installer_kind_of(e.parts.front())) plan = Plan{e.parts.front(), *kind};
  }
  if (!plan) return fail(std::string(no_installer_in_archive_text));
  // An MSI package is refused here, before anything is written, when
  // platform::has_windows_installer reports none.
  if (plan->kind == InstallerKind::msi && !platform::has_windows_installer())
    return fail(std::string(no_windows_installer_text));
  return *plan;
}

fs::path below(const fs::path& folder, const std::vector<std::string>& parts) {
  fs::path path = folder;
  for (const auto& p : parts) path /= platform::path_from_utf8(p);
  return path;
}

}  // namespace

Result<Installer> extract_zip(std::string_view bytes, const fs::path& folder, const Limits& limits) {
  // Every header passes judge before the first folder or file is created, so a refused archive
  // leaves `folder` untouched.
  auto plan = judge(bytes, limits);
  if (!plan) return fail(plan.error());

  auto reader = open_zip(bytes);
  if (!reader) return fail(reader.error());
  archive* a = reader->get();
  uint64_t unpacked = 0;
  while (true) {
    auto entry = next_entry(a);
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    const Entry& e = **entry;
    if (e.folder) {
      if (auto ok = platform::make_folders(folder, e.parts); !ok) return fail(ok.error());
      continue;
    }
    // next_entry refuses files with no parts, so end() - 1 is valid and `parents` holds every part
    // but the file name.
    std::vector<std::string> parents(e.parts.begin(), e.parts.end() - 1);
    if (auto ok = platform::make_folders(folder, parents); !ok) return fail(ok.error());
    auto file = platform::NewFile::create(below(folder, e.parts));
    if (!file) return fail(file.error());
    uint64_t written = 0;
    while (true) {
      const void* block;
      size_t size;
      la_int64_t offset;
      int r = archive_read_data_block(a, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) return fail(reader_text(a));
      // Sizes in the archive's headers may lie: what counts is what comes out.
      if (offset < 0 || static_cast<uint64_t>(offset) != written) return fail("invalid zip archive: entry data out of order");
      unpacked += size;
      // `unpacked` sums real output over every entry, against the same limit that judge applied to
      // the announced sizes.
      if (unpacked > limits.unpacked_bytes) return fail(unpacks_too_large_text(limits.unpacked_bytes));
      if (auto ok = file->write(std::string_view(static_cast<const char*>(block), size)); !ok) return fail(ok.error());
      written += size;
    }
    if (auto ok = file->close(); !ok) return fail(ok.error());
  }
  // The installer path is the plan's top-level name below `folder`, which this pass has just
  // written.
  return Installer{plan->kind, folder / platform::path_from_utf8(plan->installer), folder, {}};
}

}  // namespace shell::updater
