// Package files on POSIX systems: mode 0700 folders and 0600 files, created
// exclusively, never through a symbolic link.
#include "shell/platform/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "shell/platform/os_error.h"

namespace shell::platform {
namespace {

namespace fs = std::filesystem;

}  // namespace

Result<fs::path> user_temp_folder() {
  std::error_code ec;
  fs::path folder = fs::temp_directory_path(ec);
  if (ec) return fail(os_error(ec.value()));
  // A relative TMPDIR would make every later path depend on the working folder.
  folder = fs::absolute(folder, ec);
  if (ec) return fail(os_error(ec.value()));
  return folder;
}

Result<fs::path> make_private_folder(const fs::path& parent) {
  // What is written here is started later: never relative to the working folder.
  if (!parent.is_absolute()) return fail("the temporary folder is not an absolute path");
  std::string pattern = (parent / "dovra.derez-update-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error(errno));  // mode 0700
  return fs::path(pattern);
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
  // remove_all removes symbolic links themselves, not what they point to.
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

bool has_windows_installer() { return false; }

}  // namespace shell::platform
