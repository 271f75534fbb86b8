#pragma once
// Writing a verified update package to disk: a private folder of its own,
// folders and files created anew inside it, never through a link; and, at
// start, removing the folders that earlier runs left behind.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/base/result.h"

namespace shell::platform {

// The user's temporary folder, absolute.
Result<std::filesystem::path> user_temp_folder();

// Every staging folder's name starts with this; nothing else of ours does.
inline constexpr std::string_view staging_folder_prefix = "dovra.derez-update-";

// Marks a staging folder as in use for as long as any process holds it open:
// this client from the folder's creation on, then the installer started from
// the folder, which inherits it where the system lets a started program
// inherit a handle (POSIX). Closed when the value goes.
class FolderClaim {
 public:
  FolderClaim() = default;
  explicit FolderClaim(intptr_t handle) : handle_(handle) {}
  FolderClaim(FolderClaim&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
  FolderClaim& operator=(FolderClaim&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
  }
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
  ~FolderClaim() { release(); }
  // The native handle (a descriptor, a HANDLE), -1 for none.
  intptr_t handle() const { return handle_; }
  void release();

 private:
  intptr_t handle_ = -1;
};

struct PrivateFolder {
  std::filesystem::path path;
  FolderClaim claim;
};

// A new staging folder below `parent` that only this user can reach, claimed.
Result<PrivateFolder> make_private_folder(const std::filesystem::path& parent);

// Removes the staging folders below `parent` that earlier runs left behind:
// plain folders (never a link) named with the staging prefix, owned by this
// user and claimed by no process; on Windows also none whose installer is
// still running. What is inside goes without following a link. Returns the
// folders removed.
std::vector<std::filesystem::path> remove_stale_staging_folders(const std::filesystem::path& parent);

// Creates the folders `parts` names below `root`, one level per part. A part
// that exists must be a plain folder (not a link or reparse point).
Status make_folders(const std::filesystem::path& root, const std::vector<std::string>& parts);

// A file that did not exist before; written front to back.
class NewFile {
 public:
  static Result<NewFile> create(const std::filesystem::path& path);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  ~NewFile();
  Status write(std::string_view bytes);
  Status close();

 private:
  explicit NewFile(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;
};

// Removes the folder and what it holds; links inside are removed, never
// followed. A claim on it is released first by its holder.
void remove_folder(const std::filesystem::path& folder);

// Whether this system can install Windows Installer packages.
bool has_windows_installer();

// The path of a UTF-8 file name.
inline std::filesystem::path path_from_utf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace shell::platform
