// Writing a verified package on Windows: the private folder, files created
// anew, no reparse point followed, and from the staged bytes through to the
// Windows shell starting the installer.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "probe.h"
#include "shell/platform/package_files.h"
#include "shell/platform/process.h"
#include "shell/platform/win32/text.h"
#include "shell/updater/package.h"

namespace {

namespace fs = std::filesystem;
namespace platform = shell::platform;
namespace win32 = shell::platform::win32;

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Each test gets a fresh private folder under the user's temporary folder; claim_ holds that
// folder's claim until TearDown.
class PackageFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto temp = platform::user_temp_folder();
    ASSERT_TRUE(temp.has_value()) << temp.error();
    temp_ = *temp;
    auto folder = platform::make_private_folder(temp_);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    folder_ = folder->path;
    claim_ = std::move(folder->claim);
  }
  void TearDown() override {
    // The claim is released before removal, and the folder must then be gone entirely.
    claim_.release();
    platform::remove_folder(folder_);
    EXPECT_FALSE(fs::exists(folder_));
  }
  fs::path temp_, folder_;
  platform::FolderClaim claim_;
};

TEST_F(PackageFolder, IsNewUnderTheUsersTemporaryFolder) {
  EXPECT_TRUE(temp_.is_absolute());
  // Comparing parents works because temp_'s trailing separator makes its parent_path the temporary
  // folder itself.
  EXPECT_EQ(folder_.parent_path(), temp_.parent_path()) << win32::narrow(folder_.wstring());  // temp_ ends in "\\"
  EXPECT_TRUE(folder_.filename().wstring().starts_with(L"dovra.derez-update-"));
  EXPECT_TRUE(fs::is_directory(folder_));

  // A second call must make another folder, never reuse the first.
  auto second = platform::make_private_folder(temp_);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(second->path, folder_);
  second->claim.release();
  platform::remove_folder(second->path);

  // Its access list (this user and the system, nothing inherited) is not
  // checked here: Wine keeps no access lists of its own on files.
  EXPECT_FALSE(platform::make_private_folder("relative\\folder").has_value());
}

TEST_F(PackageFolder, FilesAndFoldersAreCreatedAnew) {
  const fs::path file = folder_ / L"setup.exe";
  {
    auto created = platform::NewFile::create(file);
    ASSERT_TRUE(created.has_value()) << created.error();
    ASSERT_TRUE(created->write("MZ first").has_value());
    ASSERT_TRUE(created->close().has_value());
  }
  // Creating over an existing file fails with the system's ERROR_FILE_EXISTS text and leaves the
  // first content untouched.
  auto again = platform::NewFile::create(file);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), win32::os_error_text(ERROR_FILE_EXISTS));
  EXPECT_EQ(read_file(file), "MZ first");

  // make_folders creates each listed component in turn under the base folder.
  ASSERT_TRUE(platform::make_folders(folder_, {"a", "b"}).has_value());
  EXPECT_TRUE(fs::is_directory(folder_ / L"a" / L"b"));
  EXPECT_TRUE(platform::make_folders(folder_, {"a", "b"}).has_value());  // existing plain folders are fine
  // A component that exists as a file makes the call fail.
  EXPECT_FALSE(platform::make_folders(folder_, {"setup.exe", "c"}).has_value());  // a file is no folder
}

TEST_F(PackageFolder, AFolderLinkInsideIsNeverGoneThroughAndRemovedAsALinkOnly) {
  const fs::path outside = temp_ / L"dovra-outside-target";
  fs::create_directories(outside);
  { std::ofstream(outside / L"keep.txt") << "keep"; }
  const fs::path link = folder_ / L"out";
  // Both the return value and the reparse-point attribute are checked; if either fails, the link
  // and target are cleaned up and the test is skipped.
  const bool made = CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (!made || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    RemoveDirectoryW(link.c_str());
    fs::remove_all(outside);
    GTEST_SKIP() << "this system makes no usable folder links (Wine's are not): the link cases did not run";
  }
  // Neither make_folders nor NewFile::create may pass through the link.
  EXPECT_FALSE(platform::make_folders(folder_, {"out", "deeper"}).has_value());
  EXPECT_FALSE(platform::NewFile::create(link).has_value());
  claim_.release();
  // Removing the folder must delete the link itself while the target and its file stay in place.
  platform::remove_folder(folder_);
  EXPECT_FALSE(fs::exists(folder_));
  EXPECT_EQ(read_file(outside / L"keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(outside / L"deeper"));
  fs::remove_all(outside);
}

std::set<std::wstring> names_in(const fs::path& folder) {
  std::set<std::wstring> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().wstring());
  return names;
}

TEST(StagingLeftovers, OnlyThisUsersStagingFoldersThatNothingHoldsGo) {
  auto temp = platform::user_temp_folder();
  ASSERT_TRUE(temp.has_value());
  const fs::path root = *temp / L"dovra-leftovers-test";
  fs::remove_all(root);
  fs::create_directories(root);
  // The prefix is converted from UTF-8 so the names made here match the ones
  // remove_stale_staging_folders looks for.
  const std::wstring prefix = platform::path_from_utf8(platform::staging_folder_prefix).wstring();
  // An earlier run's folder.
  const fs::path stale = root / (prefix + L"stale");
  fs::create_directories(stale / L"payload");
  { std::ofstream(stale / L"setup.exe") << "MZ"; }
  // Its installer still running: Windows keeps a running program's file, as it
  // keeps one opened without delete sharing.
  const fs::path running = root / (prefix + L"running");
  fs::create_directories(running);
  { std::ofstream(running / L"setup.exe") << "MZ"; }
  { std::ofstream(running / L"payload.bin") << "data"; }
  // Read sharing only, without delete sharing, so the file cannot be deleted while this handle is
  // open.
  HANDLE in_use = CreateFileW((running / L"setup.exe").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(in_use, INVALID_HANDLE_VALUE);
  // Claimed: staged by a client still running.
  auto claimed = platform::make_private_folder(root);
  ASSERT_TRUE(claimed.has_value()) << claimed.error();
  // Named like ours but a file; another name.
  { std::ofstream(root / (prefix + L"file")) << "f"; }
  fs::create_directories(root / L"other");

  // Only the stale folder goes; the folder with the held file must keep all its files, not lose
  // the ones that could be deleted.
  EXPECT_EQ(platform::remove_stale_staging_folders(root), std::vector<fs::path>{stale});
  EXPECT_EQ(names_in(root), (std::set<std::wstring>{prefix + L"running", claimed->path.filename().wstring(),
                                                    prefix + L"file", L"other"}));
  EXPECT_EQ(names_in(running), (std::set<std::wstring>{L"setup.exe", L"payload.bin"}));

  CloseHandle(in_use);  // the installer has ended
  claimed->claim.release();  // and its client
  // With the handle closed and the claim released both folders count as stale; compared as a set
  // because the order of the result is not fixed.
  auto removed = platform::remove_stale_staging_folders(root);
  EXPECT_EQ(std::set<fs::path>(removed.begin(), removed.end()), (std::set<fs::path>{running, claimed->path}));
  EXPECT_EQ(names_in(root), (std::set<std::wstring>{prefix + L"file", L"other"}));
  fs::remove_all(root);
}

TEST(StagedPackage, FromVerifiedBytesToTheShellStartingTheInstaller) {
  auto temp = platform::user_temp_folder();
  ASSERT_TRUE(temp.has_value());
  // The argument probe stands in for the installer: its bytes are the package.
  const std::string bytes = read_file(probe::path());
  ASSERT_TRUE(bytes.starts_with("MZ"));
  // The probe executable serves as the package, so the staged file can really run; stage_package
  // picks the installer kind from the bytes.
  auto staged = shell::updater::stage_package(bytes, "1.2.0", *temp);
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_EQ(staged->kind, platform::InstallerKind::nsis);
  EXPECT_EQ(staged->path.parent_path(), staged->folder);
  // The file name is built from the version passed in.
  EXPECT_EQ(staged->path.filename(), L"dovra.derez-1.2.0-installer.exe");
  EXPECT_EQ(read_file(staged->path), bytes);

  const std::wstring out = probe::expect_output();
  auto started = platform::start_installer({staged->kind, staged->path, {"two words", "--minimized"}});
  ASSERT_TRUE(started.has_value()) << started.error();
  const auto lines = probe::output(out);
  ASSERT_TRUE(lines.has_value()) << "the staged installer never ran";
  EXPECT_EQ(*lines, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "two words", "--minimized"}));
  staged->claim.release();
  // Up to 3600 tries 50 ms apart, three minutes in all, while the probe may still hold its file.
  for (int i = 0; i < 3600 && fs::exists(staged->folder); ++i) {
    platform::remove_folder(staged->folder);  // the probe may still be ending
    Sleep(50);
  }
  EXPECT_FALSE(fs::exists(staged->folder));

  // Here there is a Windows Installer: its packages are staged as such.
  const std::string msi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "payload";
  // Bytes starting with this eight-byte signature are staged as an msi package with the .msi
  // extension.
  auto package = shell::updater::stage_package(msi, "1.2.0", *temp);
  ASSERT_TRUE(package.has_value()) << package.error();
  EXPECT_EQ(package->kind, platform::InstallerKind::msi);
  EXPECT_EQ(package->path.extension(), L".msi");
  EXPECT_EQ(read_file(package->path), msi);
  package->claim.release();
  platform::remove_folder(package->folder);

  // A refused package leaves no folder behind.
  const auto before = std::distance(fs::directory_iterator(*temp), fs::directory_iterator());
  EXPECT_FALSE(shell::updater::stage_package("plain text", "1.2.0", *temp).has_value());
  EXPECT_EQ(std::distance(fs::directory_iterator(*temp), fs::directory_iterator()), before);
}

}  // namespace
