#include "shell/gtk/data_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace shell::gtk {

namespace {

// SQLite gives its journal files the database's mode; older ones may be left over.
constexpr const char* cookie_files[] = {"cookies.sqlite", "cookies.sqlite-journal", "cookies.sqlite-wal",
                                        "cookies.sqlite-shm"};

// Owner-only, without following a link planted in the folder.
bool restrict_file(const std::string& path, bool create) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return errno == ENOENT && !create;
  bool ok = fchmod(fd, 0600) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool make_private_data_folder(const std::string& folder) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0 || chmod(folder.c_str(), 0700) != 0) {
    int error = errno;
    std::fprintf(stderr, "dovra: the data folder %s cannot be kept private (%s); the session lives in memory only\n",
                 folder.c_str(), strerror(error));
    return false;
  }
  for (const char* name : cookie_files) {
    std::string path = folder + "/" + name;
    if (!restrict_file(path, name == cookie_files[0]))
      std::fprintf(stderr, "dovra: %s cannot be made private: %s\n", path.c_str(), strerror(errno));
  }
  return true;
}

}  // namespace shell::gtk
