// Package files on Windows: a folder under the user's temporary folder whose
// access list names only this user and the system, files created with
// CREATE_NEW, and no reparse point (junction, symbolic link) ever followed. A
// staging folder's claim is an open handle to the folder: while one is open,
// nobody opens the folder for themselves alone.
#include "shell/platform/package_files.h"

#include <windows.h>
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <algorithm>
#include <cwctype>
#include <memory>
#include <vector>

#include "shell/platform/win32/text.h"

namespace shell::platform {
namespace {

namespace fs = std::filesystem;

// Reads the calling thread's last Windows error, so call it straight after the failing call.
std::string last_error() { return win32::os_error_text(GetLastError()); }

// Empty on failure, and callers treat empty as an error; the text Windows allocated is freed after
// copying.
std::wstring sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return {};
  std::wstring out(text);
  LocalFree(text);
  return out;
}

Result<std::wstring> current_user_sid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(last_error());
  std::unique_ptr<void, decltype(&CloseHandle)> token_guard(token, CloseHandle);
  DWORD size = 0;
  // This first call, with no buffer, only learns the needed size; a size of 0 means even that
  // failed.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return fail(last_error());
  std::wstring sid = sid_text(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
  if (sid.empty()) return fail(last_error());
  return sid;
}

// The 8 random bytes become 16 lowercase hex characters; for example, byte 0xA3 gives 10 → 'a' and
// 3 → '3', so "a3".
Result<std::wstring> random_suffix() {
  unsigned char bytes[8];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return fail("no random numbers for a folder name");
  static constexpr wchar_t hex[] = L"0123456789abcdef";
  std::wstring out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// A junction or link reports itself as a directory too, so the reparse flag rules it out.
bool is_plain_folder(const fs::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Lowercases its copy, so "SETUP.EXE" matches as well.
bool is_installer_name(std::wstring name) {
  for (auto& c : name) c = static_cast<wchar_t>(towlower(c));
  return name.ends_with(L".exe") || name.ends_with(L".msi");
}

// Best effort, with failures ignored. The read-only flag is cleared first because DeleteFileW
// refuses read-only files. Only real subfolders are walked into.
void remove_tree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring path = folder + L"\\" + name;
      DWORD attributes = found.dwFileAttributes;
      if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // A junction or folder link goes by itself; what it points to stays.
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
          RemoveDirectoryW(path.c_str());
        else
          remove_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

// The folder's owner, through the open handle, as SID text.
std::wstring owner_of(HANDLE folder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner SID points into the descriptor, so it is turned into text before the descriptor is
  // freed.
  if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return {};
  std::wstring text = sid_text(owner);
  LocalFree(descriptor);
  return text;
}

// Deletes the installers at the top of the folder first: Windows keeps a
// running program's file, so a folder whose installer still runs keeps
// everything else too.
bool remove_installers(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;  // even an empty folder lists "."
  bool removed = true;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || !is_installer_name(found.cFileName)) continue;
    std::wstring path = folder + L"\\" + found.cFileName;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
      SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
    // Deleted while another handle still shares deletion, it would only be marked.
    if (!DeleteFileW(path.c_str()) || GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) removed = false;
  } while (removed && FindNextFileW(search, &found));
  FindClose(search);
  return removed;
}

// Whether the folder is this user's and no claim is held on it: it opens for
// this process alone.
bool ours_and_unclaimed(const fs::path& folder, const std::wstring& user) {
  // Share mode 0 fails while any other handle, a claim included, is open. Backup semantics lets a
  // folder be opened, and the reparse flag opens a link itself rather than its target.
  HANDLE alone = CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (alone == INVALID_HANDLE_VALUE) return false;  // claimed (a sharing violation), or gone
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(alone, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && owner_of(alone) == user;
  CloseHandle(alone);
  return ok;
}

}  // namespace

// Marks the handle as -1, which is INVALID_HANDLE_VALUE, so a second release closes nothing.
void FolderClaim::release() {
  HANDLE handle = reinterpret_cast<HANDLE>(handle_);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  handle_ = -1;
}

Result<fs::path> user_temp_folder() {
  wchar_t buffer[MAX_PATH + 1];
  // The returned length excludes the NUL; a value above MAX_PATH is the size that would have been
  // needed, so the path did not fit.
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return fail(last_error());
  fs::path folder(std::wstring(buffer, n));
  if (!folder.is_absolute()) return fail("the temporary folder is not an absolute path");
  return folder;
}

Result<PrivateFolder> make_private_folder(const fs::path& parent) {
  if (!parent.is_absolute()) return fail("the temporary folder is not an absolute path");
  auto sid = current_user_sid();
  if (!sid) return fail(sid.error());
  // Protected: nothing inherited from the parent; inherited by everything inside.
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + *sid + L")(A;OICI;FA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return fail(last_error());
  std::unique_ptr<void, decltype(&LocalFree)> descriptor_guard(descriptor, LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  // Up to 16 fresh random names are tried. Only ERROR_ALREADY_EXISTS leads to another try, and 16
  // collisions in a row end with that error's text.
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return fail(suffix.error());
    // The name is staging_folder_prefix followed by 16 hex characters, the form
    // remove_stale_staging_folders looks for.
    fs::path folder = parent / (path_from_utf8(staging_folder_prefix).wstring() + *suffix);
    if (CreateDirectoryW(folder.c_str(), &attributes)) {
      // Shared for everything, so this process still removes the folder while it holds it.
      HANDLE claim = CreateFileW(folder.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
      // The new folder is removed again, so no unclaimed folder is left behind.
      if (claim == INVALID_HANDLE_VALUE) {
        auto error = last_error();
        RemoveDirectoryW(folder.c_str());
        return fail(error);
      }
      return PrivateFolder{folder, FolderClaim(reinterpret_cast<intptr_t>(claim))};
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error());
  }
  return fail(win32::os_error_text(ERROR_ALREADY_EXISTS));
}

// Creates each part inside the previous one: parts {"a", "b"} give root\a, then root\a\b. An
// existing plain folder is accepted; an existing file, junction or link stops with the
// already-exists text.
Status make_folders(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path folder = root;
  for (const auto& part : parts) {
    folder /= path_from_utf8(part);
    if (CreateDirectoryW(folder.c_str(), nullptr)) continue;
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) return fail(win32::os_error_text(error));
    if (!is_plain_folder(folder)) return fail(win32::os_error_text(ERROR_ALREADY_EXISTS));
  }
  return {};
}

Result<NewFile> NewFile::create(const fs::path& path) {
  // CREATE_NEW fails when anything already exists at the path, a link included. Share mode 0 keeps
  // other handles out while the file is written.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_error());
  return NewFile(reinterpret_cast<intptr_t>(file));
}

// The moved-from object gets the invalid handle, so its destructor closes nothing.
NewFile::NewFile(NewFile&& other) noexcept : handle_(other.handle_) {
  other.handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
}

NewFile::~NewFile() {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

Status NewFile::write(std::string_view bytes) {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  while (!bytes.empty()) {
    // WriteFile takes a DWORD count, so writes go in chunks of at most 2^30 bytes; a shorter write
    // simply loops with the remainder.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return fail(last_error());
    bytes.remove_prefix(written);
  }
  return {};
}

Status NewFile::close() {
  HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // The handle is invalidated before closing, so the destructor never closes it a second time,
  // even when CloseHandle fails.
  handle_ = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  if (!CloseHandle(file)) return fail(last_error());
  return {};
}

void remove_folder(const fs::path& folder) { remove_tree(folder.wstring()); }

// Gathers candidate folders first and closes the search, then examines each one. A folder is
// touched only when it has the prefix, is a real folder, is owned by this user and opens
// exclusively, and only after its installers are gone. Nothing is removed when the user's SID is
// unknown.
std::vector<fs::path> remove_stale_staging_folders(const fs::path& parent) {
  std::vector<fs::path> removed;
  auto user = current_user_sid();
  if (!user) return removed;
  const std::wstring prefix = path_from_utf8(staging_folder_prefix).wstring();
  std::vector<fs::path> candidates;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((parent / (prefix + L"*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return removed;
  do {
    // The pattern also matches short names; the long name decides.
    std::wstring_view name = found.cFileName;
    if (name.starts_with(prefix) && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      candidates.push_back(parent / found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  for (const auto& folder : candidates) {
    if (!ours_and_unclaimed(folder, *user) || !remove_installers(folder.wstring())) continue;
    remove_tree(folder.wstring());
    // remove_tree ignores failures, so this check decides whether the folder is reported as
    // removed.
    if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) removed.push_back(folder);
  }
  return removed;
}

// On this platform, Windows Installer packages are accepted without any check.
bool has_windows_installer() { return true; }

}  // namespace shell::platform
