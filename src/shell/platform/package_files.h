#pragma once
// Writing a verified update package to disk: a private folder of its own,
// folders and files created anew inside it, never through a link.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::platform {

// The user's temporary folder, absolute.
Result<std::filesystem::path> user_temp_folder();

// A new folder below `parent` that only this user can reach.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& parent);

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

// Removes the folder and what it holds; links inside are removed, never followed.
void remove_folder(const std::filesystem::path& folder);

// Whether this system can install Windows Installer packages.
bool has_windows_installer();

// The path of a UTF-8 file name.
inline std::filesystem::path path_from_utf8(std::string_view name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

}  // namespace shell::platform
