#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/updater.h"
#include "updater_test_support.h"

namespace {

using namespace shell::updater;
using namespace updater_test;
using Kind = ZipEntry::Kind;

const std::string exe_bytes = std::string("MZ\x90\x00", 4) + "payload";
const std::string msi_bytes = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + "payload";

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

TEST(ZipExtraction, FirstTopLevelInstallerInArchiveOrder) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    std::optional<std::string> installer;  // relative path; nullopt: none found
    InstallerKind kind = InstallerKind::nsis;
  } cases[] = {
      {"exe after other files",
       {{Kind::file, "readme.txt", "r"}, {Kind::dir, "sub/", ""}, {Kind::file, "sub/inner.exe", "i"},
        {Kind::file, "setup.exe", "s"}, {Kind::file, "other.msi", "o"}},
       "setup.exe"},
      {"msi first", {{Kind::file, "dovra.msi", "m"}, {Kind::file, "setup.exe", "s"}}, "dovra.msi", InstallerKind::msi},
      {"extension must be exact", {{Kind::file, "setup.EXE", "s"}, {Kind::file, "setup.exe.txt", "s"},
                                   {Kind::file, ".exe", "s"}}, std::nullopt},
      {"only nested installers", {{Kind::file, "sub/setup.exe", "s"}}, std::nullopt},
      {"empty archive", {}, std::nullopt},
      {"dot components are harmless", {{Kind::file, "./setup.exe", "s"}}, "setup.exe"},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(tree(dir.path()), (std::vector<std::string>{"data", "data/lib", "data/lib/a.bin", "setup.exe"}));
  EXPECT_EQ(read_file(dir.path() / "setup.exe"), exe_bytes);
  EXPECT_EQ(read_file(dir.path() / "data/lib/a.bin"), "abc");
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
  for (const auto& c : cases) {
    TempDir root;
    fs::path folder = root.path() / "pkg";
    fs::create_directory(folder);
    auto r = extract_zip(make_zip(c.entries), folder);
    ASSERT_FALSE(r) << c.what;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << c.what << ": " << r.error();
    for (const auto& p : tree(root.path()))
      EXPECT_TRUE(p == "pkg" || p.starts_with("pkg/")) << c.what << " wrote " << p;
  }
}

TEST(ZipExtraction, CorruptArchiveGivesTheReaderText) {
  auto zip = make_zip({{Kind::file, "setup.exe", std::string(4096, 'x')}});
  TempDir dir;
  auto r = extract_zip(zip.substr(0, 60), dir.path());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("invalid zip archive: ")) << r.error();
}

TEST(StagePackage, SingleFilesGoIntoAFreshPrivateFolder) {
  TempDir root;
  for (const auto& [bytes, ext, kind] : {std::tuple{exe_bytes, ".exe", InstallerKind::nsis},
                                         std::tuple{msi_bytes, ".msi", InstallerKind::msi}}) {
    auto r = stage_package(bytes, "1.2.0", root.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->kind, kind);
    EXPECT_EQ(r->path.parent_path(), r->folder);
    EXPECT_EQ(r->folder.parent_path(), root.path());
    EXPECT_EQ(r->path.extension(), ext);
    EXPECT_EQ(read_file(r->path), bytes);
    EXPECT_EQ(mode_of(r->folder), 0700u);
    EXPECT_EQ(mode_of(r->path), 0600u);
  }
}

TEST(StagePackage, FailuresLeaveNothingBehind) {
  TempDir root;
  for (const std::string& bytes : {std::string("plain text"), make_zip({{Kind::file, "notes.txt", "n"}}),
                                   make_zip({{Kind::file, "../x.exe", "n"}})}) {
    EXPECT_FALSE(stage_package(bytes, "1.2.0", root.path()));
    EXPECT_TRUE(fs::is_empty(root.path()));
  }
  auto r = stage_package(exe_bytes, "1.2.0", root.path() / "missing");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("No such file or directory"), std::string::npos) << r.error();
}

class PrepareInstaller : public ::testing::Test {
 protected:
  MinisignKey key;
  TempDir root;
  UpdateRecord record(const std::string& signature) {
    UpdateRecord rec;
    rec.version = "1.2.0";
    rec.download_url = "https://cdn.example/dovra.zip";
    rec.signature = signature;
    rec.settings.pubkey = key.pubkey();
    return rec;
  }
  Fetch serve(const std::string& body) {
    return [body](const shell::http::Request&) -> shell::Result<shell::http::Response> {
      return shell::http::Response{200, body};
    };
  }
};

TEST_F(PrepareInstaller, StartsExactlyTheVerifiedBytes) {
  auto zip = make_zip({{Kind::file, "setup.exe", exe_bytes}});
  auto r = prepare_installer(record(key.sign(zip, "timestamp:1\tversion:1.2.0")), serve(zip), {"--hidden", "a b"},
                             std::nullopt, root.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(read_file(r->program), exe_bytes);
  EXPECT_EQ(fs::path(r->program).filename(), "setup.exe");
  EXPECT_EQ(r->args, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS", "--hidden", "\"a b\""}));

  auto msi = prepare_installer(record(key.sign(msi_bytes)), serve(msi_bytes), {}, std::string("C:\\Windows"),
                               root.path());
  ASSERT_TRUE(msi) << msi.error();
  EXPECT_EQ(msi->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(msi->args[0], "/i");
  EXPECT_EQ(read_file(msi->args[1].substr(1, msi->args[1].size() - 2)), msi_bytes);
}

TEST_F(PrepareInstaller, RejectedPackagesAreNeverWritten) {
  auto zip = make_zip({{Kind::file, "setup.exe", exe_bytes}});
  auto other = make_zip({{Kind::file, "setup.exe", exe_bytes + "tampered"}});
  struct Case {
    const char* what;
    std::string signed_bytes, served_bytes, comment;
  } cases[] = {
      {"served bytes differ", zip, other, "timestamp:1"},
      {"signed for another version", zip, zip, "version:1.3.0"},
  };
  for (const auto& c : cases) {
    auto r = prepare_installer(record(key.sign(c.signed_bytes, c.comment)), serve(c.served_bytes), {}, std::nullopt,
                               root.path());
    EXPECT_FALSE(r) << c.what;
    EXPECT_TRUE(fs::is_empty(root.path())) << c.what;
  }
}

}  // namespace
