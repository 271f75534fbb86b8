// Package files on POSIX systems: mode 0700 folders and 0600 files, created
// exclusively, never through a symbolic link. A staging folder's claim is a
// shared flock(2) on the folder itself.
#include "shell/platform/package_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/platform/os_error.h"

namespace shell::platform {
namespace {

namespace fs = std::filesystem;

int open_folder_at(int parent, const char* name) {
  return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::vector<std::string> names_in(int folder) {
  std::vector<std::string> names;
  // A description of its own: reading the listing moves no offset of `folder`.
  int own = open_folder_at(folder, ".");
  if (own < 0) return names;
  DIR* listing = ::fdopendir(own);
  if (!listing) {
    ::close(own);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(listing);
  return names;
}

// Empties the open folder through descriptors alone, so a link anywhere below
// it is removed as a link and nothing outside is reached.
bool remove_contents(int folder) {
  bool ok = true;
  for (const auto& name : names_in(folder)) {
    struct stat st;
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int inner = open_folder_at(folder, name.c_str());
      if (inner < 0) {
        ok = false;
        continue;
      }
      ok = remove_contents(inner) && ok;
      ::close(inner);
    }
    if (::unlinkat(folder, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) ok = false;
  }
  return ok;
}

// Removes `name` below the open `parent` with what it holds; `folder` is it, open.
bool remove_folder_at(int parent, const std::string& name, int folder) {
  return remove_contents(folder) && ::unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

void FolderClaim::release() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Result<fs::path> user_temp_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) return fail(os_error(ec.value()));
  // A relative TMPDIR would make every later path depend on the working folder.
  folder = fs::absolute(folder, ec);
  if (ec) return fail(os_error(ec.value()));
  return folder;
}

Result<PrivateFolder> make_private_folder(const fs::path& parent) {
  // What is written here is started later: never relative to the working folder.
  if (!parent.is_absolute()) return fail("the temporary folder is not an absolute path");
  std::string pattern = (parent / (std::string(staging_folder_prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno));  // mode 0700
  FolderClaim claim(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (claim.handle() < 0 || ::flock(static_cast<int>(claim.handle()), LOCK_SH) != 0) {
    int err = errno;
    ::rmdir(pattern.c_str());
    return fail(os_error(err));
  }
  return PrivateFolder{fs::path(pattern), std::move(claim)};
}

std::vector<fs::path> remove_stale_staging_folders(const fs::path& parent) {
  std::vector<fs::path> removed;
  int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return removed;
  for (const auto& name : names_in(dir)) {
    if (!name.starts_with(staging_folder_prefix)) continue;
    int folder = open_folder_at(dir, name.c_str());  // a link or a file is refused here
    if (folder < 0) continue;
    struct stat st;
    // Held by a client still running, or by the installer started from it.
    bool ours_and_free = ::fstat(folder, &st) == 0 && st.st_uid == ::geteuid() &&
                         ::flock(folder, LOCK_EX | LOCK_NB) == 0;
    if (ours_and_free && remove_folder_at(dir, name, folder)) removed.push_back(parent / name);
    ::close(folder);
  }
  ::close(dir);
  return removed;
}

Status make_folders(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path dir = root;
  for (const auto& part : parts) {
    dir /= part;
    if (::mkdir(dir.c_str(), 0700) != 0) {
      int err = errno;
      struct stat st;
      if (err != EEXIST || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(os_error(err));
    }
  }
  return {};
}

Result<NewFile> NewFile::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(os_error(errno));
  return NewFile(fd);
}

NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

NewFile::~NewFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Status NewFile::write(std::string_view bytes) {
  const char* data = bytes.data();
  size_t size = bytes.size();
  while (size > 0) {
    ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Status NewFile::close() {
  int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) != 0) return fail(os_error(errno));
  return {};
}

void remove_folder(const fs::path& folder) {
  int parent = ::open(folder.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) return;
  std::string name = folder.filename().string();
  int inner = open_folder_at(parent, name.c_str());
  if (inner >= 0) {
    remove_folder_at(parent, name, inner);
    ::close(inner);
  }
  ::close(parent);
}

bool has_windows_installer() { return false; }

}  // namespace shell::platform
