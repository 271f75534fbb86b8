/*
 * Exercises the path from downloaded bytes to an installer on disk. detect_package_kind sorts
 * bytes into ZIP, executable or Windows Installer, and extract_zip unpacks an archive into a
 * folder and picks its installer. stage_package does both inside a new private folder under a
 * temporary root, and stage_verified_installer first checks the signature carried by an
 * UpdateRecord. Tests inspect the file tree, contents and permission bits afterwards, and failure
 * cases check that nothing is left behind or written outside the target folder.
 * remove_stale_staging_folders clears leftover staging folders and must spare those still claimed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "shell/platform/package_files.h"

#include "shell/platform/process.h"
#include "shell/updater/updater.h"
#include "updater_test_support.h"

namespace {

using namespace shell::updater;
using namespace updater_test;
using Kind = ZipEntry::Kind;

// Starts with the bytes detect_package_kind reads as an executable; giving the length 4 keeps the
// NUL.
const std::string exe_bytes = std::string("MZ\x90\x00", 4) + "payload";
// Eight leading bytes read as a Windows Installer package; a case below with only seven of them is
// refused.
const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "payload";

// lstat reports a link's own mode instead of its target's. The mask keeps permission, setuid,
// setgid and sticky bits, so 0600 means exactly owner read and write.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PackageKind, ByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<PackageKind> kind;
  } cases[] = {
      {make_zip({{Kind::file, "a.exe", "x"}}), PackageKind::zip},
      {make_zip({}), PackageKind::zip},
      {exe_bytes, PackageKind::exe},
      {"MZ", PackageKind::exe},
      {msi_bytes, PackageKind::msi},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh\necho hi\n", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"PK\x03", std::nullopt},
  };
  // Two bytes "MZ" are enough for an executable, and an archive with no entries still counts as
  // ZIP. A prefix one byte short of a signature is refused, as is empty input, and every refusal
  // has the same text.
  for (const auto& c : cases) {
    auto r = detect_package_kind(c.bytes);
    if (c.kind) {
      ASSERT_TRUE(r) << c.bytes;
      EXPECT_EQ(*r, *c.kind);
    } else {
      ASSERT_FALSE(r) << c.bytes;
      EXPECT_EQ(r.error(), "invalid updater binary format");
    }
  }
}

// Only files at the archive root with an exact lowercase .exe or .msi extension and a name before
// it count, and the first in archive order wins. So sub/inner.exe is skipped and setup.exe beats
// the later other.msi.
TEST(ZipExtraction, FirstTopLevelInstallerInArchiveOrder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::optional<std::string> installer;  // relative path; nullopt: none found
    // Every installer matched here is a .exe, so the default is the NSIS kind.
    InstallerKind kind = InstallerKind::nsis;
  } cases[] = {
      {"exe after other files",
       {{Kind::file, "readme.txt", "r"}, {Kind::dir, "sub/", ""}, {Kind::file, "sub/inner.exe", "i"},
        {Kind::file, "setup.exe", "s"}, {Kind::file, "other.msi", "o"}},
       "setup.exe"},
      {"nested folders first", {{Kind::dir, "a/", ""}, {Kind::file, "a/b.msi", "m"}, {Kind::file, "setup.exe", "s"}},
       "setup.exe"},
      {"extension must be exact", {{Kind::file, "setup.EXE", "s"}, {Kind::file, "setup.exe.txt", "s"},
                                   {Kind::file, ".exe", "s"}}, std::nullopt},
      {"only nested installers", {{Kind::file, "sub/setup.exe", "s"}}, std::nullopt},
      {"empty archive", {}, std::nullopt},
      {"dot components are harmless", {{Kind::file, "./setup.exe", "s"}}, "setup.exe"},
  };
  for (const auto& c : cases) {
    // A fresh folder per case keeps an earlier extraction from satisfying a later check.
    TempDir dir;
    auto r = extract_zip(make_zip(c.entries), dir.path());
    if (!c.installer) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), "binary for the current target not found in the archive") << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(r->path, dir.path() / *c.installer) << c.what;
    EXPECT_EQ(r->kind, c.kind) << c.what;
  }
}

TEST(ZipExtraction, WritesTheEntriesPrivately) {
  TempDir dir;
  auto r = extract_zip(make_zip({{Kind::file, "setup.exe", exe_bytes}, {Kind::file, "data/lib/a.bin", "abc"}}),
                       dir.path());
  ASSERT_TRUE(r) << r.error();
  // data and data/lib appear although the archive has no folder entries for them, so parent
  // folders are created as needed.
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"data", "data/lib", "data/lib/a.bin", "setup.exe"}));
  EXPECT_EQ(read_file(dir.path() / "setup.exe"), exe_bytes);
  EXPECT_EQ(read_file(dir.path() / "data/lib/a.bin"), "abc");
  // The archive stores 0644 for files, yet extraction writes 0600 for files and 0700 for folders.
  EXPECT_EQ(mode_of(dir.path() / "setup.exe"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "data"), 0700u);
}

TEST(ZipExtraction, RefusesEntriesThatEscapeOrLink) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    const char* error_part;
  } cases[] = {
      {"parent component", {{Kind::file, "../evil.exe", "x"}}, "leaves the extraction folder"},
      {"parent after a folder", {{Kind::file, "a/../../evil.exe", "x"}}, "leaves the extraction folder"},
      {"parent inside", {{Kind::file, "setup.exe", "s"}, {Kind::file, "a/../b.txt", "x"}}, "leaves the extraction folder"},
      {"backslash parent", {{Kind::file, "..\\evil.exe", "x"}}, "leaves the extraction folder"},
      {"absolute", {{Kind::file, "/tmp/evil.exe", "x"}}, "has an absolute path"},
      {"drive letter", {{Kind::file, "C:/evil.exe", "x"}}, "has an absolute path"},
      {"symbolic link", {{Kind::symlink, "setup.exe", "/etc/passwd"}}, "is a link"},
      {"link to a folder then through it", {{Kind::symlink, "out", ".."}, {Kind::file, "out/evil.exe", "x"}}, "is a link"},
  };
  // a/../b.txt would end inside the folder but is still refused, so any '..' component is refused.
  // A backslash counts as a separator, and a drive letter counts as absolute. A link is refused at
  // its own entry, before anything can pass through it.
  for (const auto& c : cases) {
    TempDir root;
    // The archive goes into a subfolder of root, so an entry that climbs one level would show up
    // in root's tree; every path found must stay under pkg.
    fs::path folder = root.path() / "pkg";
    fs::create_directory(folder);
    auto r = extract_zip(make_zip(c.entries), folder);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
    for (const auto& p : tree(root.path()))
      EXPECT_TRUE(p == "pkg" || p.starts_with("pkg/")) << c.what << " wrote " << p;
  }
}

// Sizes of the first entry in its headers (local header, data descriptor,
// central directory) overwritten with `size`: the archive then lies about
// how much it unpacks to.
std::string with_announced_size(std::string zip, uint32_t size) {
  // put writes size little-endian over four bytes at an offset: 22 into the local header, 12 into
  // the data descriptor and 24 into the central directory record. Each is the uncompressed-size
  // field of the ZIP format.
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) zip[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // find returns the first match, which in a one-entry archive is that entry's header; a missing
  // signature leaves the archive unchanged.
  if (auto local = zip.find("PK\x03\x04"); local != std::string::npos) put(local + 22);
  if (auto descriptor = zip.find("PK\x07\x08"); descriptor != std::string::npos) put(descriptor + 12);
  if (auto central = zip.find("PK\x01\x02"); central != std::string::npos) put(central + 24);
  return zip;
}

TEST(ZipExtraction, LimitsStopUnpackingAndTheFolderGoes) {
  shell::updater::Limits limits = release_limits;
  // 64 << 10 is 65536 bytes, the 64 KiB named in the expected text.
  limits.unpacked_bytes = 64 << 10;
  limits.archive_entries = 3;
  const std::string zeros(256 << 10, '\0');  // compresses to little
  // The second case announces 1 + 40960 + 40960 = 81921 bytes, over 65536, so the headers alone
  // condemn it. The third announces 100 bytes but holds 262144 zeros, so only counting while
  // writing can stop it.
  struct Case {
    const char* what;
    std::string zip;
    std::string error;
    bool judged_before_writing;  // else stopped while writing
  } cases[] = {
      {"more entries than allowed",
       make_zip({{Kind::file, "setup.exe", "s"}, {Kind::file, "a", "a"}, {Kind::file, "b", "b"}, {Kind::dir, "c/", ""}}),
       "update archive has more than 3 entries", true},
      {"announced sizes past the limit",
       make_zip({{Kind::file, "setup.exe", "s"}, {Kind::file, "a", std::string(40 << 10, 'a')},
                 {Kind::file, "b", std::string(40 << 10, 'b')}}),
       "update archive unpacks to more than 64 KiB", true},
      {"sizes that lie", with_announced_size(make_zip({{Kind::file, "setup.exe", zeros}}), 100),
       "update archive unpacks to more than 64 KiB", false},
  };
  for (const auto& c : cases) {
    TempDir root;
    auto direct = extract_zip(c.zip, root.path(), limits);
    ASSERT_FALSE(direct) << c.what;
    EXPECT_EQ(direct.error(), c.error) << c.what;
    // Refusals made from the headers leave root empty. The lying archive leaves partial output
    // from extract_zip, but never more than the limit.
    EXPECT_EQ(fs::is_empty(root.path()), c.judged_before_writing) << c.what;
    uint64_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(root.path()))
      if (e.is_regular_file()) written += e.file_size();
    EXPECT_LE(written, limits.unpacked_bytes) << c.what;

    // stage_package must reach the same verdict and remove its own folder every time, even after
    // writing began.
    TempDir stage_root;
    auto staged = stage_package(c.zip, "1.2.0", stage_root.path(), limits);
    ASSERT_FALSE(staged) << c.what;
    EXPECT_EQ(staged.error(), c.error) << c.what;
    EXPECT_TRUE(fs::is_empty(stage_root.path())) << c.what;
  }
}

TEST(ZipExtraction, CorruptArchiveGivesTheReaderText) {
  auto zip = make_zip({{Kind::file, "setup.exe", std::string(4096, 'x')}});
  TempDir dir;
  // Cutting the archive to its first 60 bytes removes its central directory, so the reader itself
  // fails and its message follows the fixed prefix.
  auto r = extract_zip(zip.substr(0, 60), dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid zip archive: ")) << r.error();
}

TEST(StagePackage, AnExecutableGoesIntoAFreshPrivateFolder) {
  TempDir root;
  // A bare executable is written under a file name built from the version, inside its own folder
  // directly below root, with owner-only access.
  auto r = stage_package(exe_bytes, "1.2.0", root.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->kind, InstallerKind::nsis);
  EXPECT_EQ(r->path.parent_path(), r->folder);
  EXPECT_EQ(r->folder.parent_path(), root.path());
  EXPECT_EQ(r->path.filename(), "dovra.derez-1.2.0-installer.exe");
  EXPECT_EQ(read_file(r->path), exe_bytes);
  EXPECT_EQ(mode_of(r->folder), 0700u);
  EXPECT_EQ(mode_of(r->path), 0600u);
}

TEST(StagePackage, FailuresLeaveNothingBehind) {
  TempDir root;
  // In the last case the .msi comes first in archive order, so it is the chosen installer, and its
  // refusal wins over the later setup.exe.
  struct Case {
    std::string bytes;
    std::string error;
  } cases[] = {
      {"plain text", "invalid updater binary format"},
      {make_zip({{Kind::file, "notes.txt", "n"}}), "binary for the current target not found in the archive"},
      {make_zip({{Kind::file, "../x.exe", "n"}}), "the archive entry `../x.exe` leaves the extraction folder, so it is refused"},
      // No Windows Installer here: refused before anything is written or started.
      {msi_bytes, "Windows Installer packages cannot be installed on this system"},
      {make_zip({{Kind::file, "dovra.msi", "m"}, {Kind::file, "setup.exe", "s"}}),
       "Windows Installer packages cannot be installed on this system"},
  };
  // root is shared by all cases, so it stays empty only if each failure removes everything it
  // made.
  for (const auto& c : cases) {
    auto r = stage_package(c.bytes, "1.2.0", root.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::is_empty(root.path())) << c.error;
  }
  // A missing root fails with the system's error text; a relative root is refused by its own check
  // before that.
  auto r = stage_package(exe_bytes, "1.2.0", root.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
  auto relative = stage_package(exe_bytes, "1.2.0", "tmp");
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error(), "the temporary folder is not an absolute path");
}

// Collects names of direct children only, not recursively.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

TEST(StagingLeftovers, OnlyThisUsersUnclaimedStagingFoldersGo) {
  TempDir root, outside;
  // outside holds a file that must survive, showing that removal never follows a link out of root.
  write_file(outside.path() / "keep.txt", "keep");
  const std::string prefix(shell::platform::staging_folder_prefix);
  // An earlier run's folder, with a link inside that leads out of it.
  const fs::path stale = root.path() / (prefix + "stale");
  fs::create_directories(stale / "sub");
  write_file(stale / "sub" / "setup.exe", "x");
  fs::create_directory_symlink(outside.path(), stale / "out");
  // Named like ours, but a link or a file; and another name.
  fs::create_directory_symlink(outside.path(), root.path() / (prefix + "link"));
  write_file(root.path() / (prefix + "file"), "f");
  fs::create_directory(root.path() / "other");
  // Claimed: staged by a client still running, or held by the installer started from it.
  auto claimed = shell::platform::make_private_folder(root.path());
  ASSERT_TRUE(claimed) << claimed.error();
  // Only the stale folder may go: prefixed entries that are links or plain files, other names and
  // the claimed folder all stay.
  std::set<std::string> kept = {prefix + "link", prefix + "file", "other", claimed->path.filename().string()};
  if (::geteuid() == 0) {  // another user's folder; only root can make one
    fs::create_directory(root.path() / (prefix + "foreign"));
    // Hands the folder to another user id; a folder owned by someone else must be kept.
    ASSERT_EQ(::chown((root.path() / (prefix + "foreign")).c_str(), 65534, 65534), 0);
    kept.insert(prefix + "foreign");
  }

  // The returned list names each folder removed, here only stale, whose inner link went without
  // touching outside.
  EXPECT_EQ(shell::platform::remove_stale_staging_folders(root.path()), std::vector<fs::path>{stale});
  EXPECT_EQ(names_in(root.path()), kept);
  EXPECT_EQ(names_in(outside.path()), std::set<std::string>{"keep.txt"});

  claimed->claim.release();  // as when its client ends
  // With the claim released the same folder counts as stale, so a second pass removes it.
  EXPECT_EQ(shell::platform::remove_stale_staging_folders(root.path()), std::vector<fs::path>{claimed->path});
}

class VerifiedInstaller : public ::testing::Test {
 protected:
  MinisignKey key;
  TempDir root;
  // Builds records for version 1.2.0 carrying this key's public key, so only the signature and the
  // served bytes vary between tests.
  UpdateRecord record(const std::string& signature) {
    UpdateRecord rec;
    rec.version = "1.2.0";
    rec.download_url = "https://cdn.example/dovra.zip";
    rec.signature = signature;
    rec.settings.pubkey = key.pubkey();
    return rec;
  }
};

TEST_F(VerifiedInstaller, StartsExactlyTheVerifiedBytesWithPlainArguments) {
  auto zip = make_zip({{Kind::file, "setup.exe", exe_bytes}});
  // The signature covers the archive, and its trusted comment names the same version as the
  // record.
  auto r = stage_verified_installer(record(key.sign(zip, "timestamp:1\tversion:1.2.0")), zip, {"--hidden", "a b"},
                                    root.path());
  ASSERT_TRUE(r) << r.error();
  // The launched file holds exactly the archive's setup.exe bytes and sits directly in the staging
  // folder. The arguments pass through as separate elements, with the space in "a b" kept.
  EXPECT_EQ(r->launch.kind, InstallerKind::nsis);
  EXPECT_EQ(read_file(r->launch.file), exe_bytes);
  EXPECT_EQ(r->launch.file.filename(), "setup.exe");
  EXPECT_EQ(r->launch.file.parent_path(), r->folder);
  EXPECT_EQ(r->launch.relaunch_args, (std::vector<std::string>{"--hidden", "a b"}));
}

TEST_F(VerifiedInstaller, RejectedPackagesAreNeverWritten) {
  auto zip = make_zip({{Kind::file, "setup.exe", exe_bytes}});
  auto other = make_zip({{Kind::file, "setup.exe", exe_bytes + "tampered"}});
  struct Case {
    const char* what;
    std::string signed_bytes, served_bytes, comment;
  } cases[] = {
      {"served bytes differ", zip, other, "timestamp:1"},
      {"signed for another version", zip, zip, "version:1.3.0"},
  };
  // Both served bytes that differ from the signed ones and a signed version other than 1.2.0 must
  // fail before any file or folder appears under root.
  for (const auto& c : cases) {
    auto r = stage_verified_installer(record(key.sign(c.signed_bytes, c.comment)), c.served_bytes, {}, root.path());
    EXPECT_FALSE(r) << c.what;
    EXPECT_TRUE(fs::is_empty(root.path())) << c.what;
  }
}

}  // namespace
