/*
 * TempDir owns a folder made by mkdtemp and removes it with its contents when destroyed.
 * MinisignKey keeps its key files and every signed input in its own TempDir and drives the
 * minisign tool through run, which throws on a non-zero exit. base64 encodes with libsodium's
 * padded standard alphabet, the form the decoder under test accepts. make_zip writes archives with
 * libarchive into a memory buffer, and tree lists a folder for comparison.
 */
#pragma once
// Fixtures for the updater tests: temporary folders, real minisign key pairs
// and signatures made with the minisign tool, and ZIP archives built in memory.
#include <archive.h>
#include <archive_entry.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace updater_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string base64(const std::string& bytes) {
  // The length counts a terminating NUL: for 3 input bytes it is 5, four characters plus the NUL
  // that the resize below drops.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

class TempDir {
 public:
  // mkdtemp fills in the trailing XXXXXX in place and creates the folder with owner-only access; a
  // failure throws, so a constructed TempDir always has its folder.
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "dovra-updater-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // The error_code overload keeps the destructor from throwing when removal fails.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // Not copyable, so each folder has one owner that removes it once.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

inline void run(const std::string& command) {
  // The command's output is discarded; only a non-zero status is reported, as an exception naming
  // the command.
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// A key pair made by the minisign tool for this test only.
class MinisignKey {
 public:
  MinisignKey() {
    // -W makes a key without a password, so later signing needs no prompt.
    run("minisign -G -W -p " + (dir_.path() / "k.pub").string() + " -s " + (dir_.path() / "k.key").string());
  }
  // The Base64 text of the public-key file, as the configuration holds it.
  std::string pubkey() const { return base64(read_file(dir_.path() / "k.pub")); }
  // The signature file's text for `data`.
  std::string sign_file(const std::string& data, const std::string& trusted_comment, bool legacy = false) const {
    // Each call signs a new numbered file, so earlier .minisig files are never overwritten; count_
    // is mutable so this const method can advance it.
    auto file = dir_.path() / ("data" + std::to_string(++count_));
    write_file(file, data);
    // The trusted comment sits inside single quotes, so its tab characters reach the tool
    // unchanged.
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_.path() / "k.key").string() + " -m " +
        file.string() + " -t '" + trusted_comment + "'");
    // The tool writes the signature beside the input with .minisig appended.
    return read_file(file.string() + ".minisig");
  }
  std::string sign(const std::string& data, const std::string& trusted_comment = "timestamp:1\tfile:x",
                   bool legacy = false) const {
    return base64(sign_file(data, trusted_comment, legacy));
  }

 private:
  TempDir dir_;
  mutable int count_ = 0;
};

struct ZipEntry {
  enum Kind { file, dir, symlink } kind = file;
  std::string name;
  std::string content;  // file bytes, or the link's target
};

inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  // The whole archive must fit this fixed 1 MiB buffer; used receives the number of bytes written.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    switch (e.kind) {
      case ZipEntry::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // Files are stored as 0644 and folders as 0755, so the 0600 and 0700 seen after extraction
        // come from the extractor.
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case ZipEntry::dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        archive_entry_set_perm(entry, 0755);
        break;
      case ZipEntry::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_perm(entry, 0777);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
    }
    archive_write_header(a, entry);
    // Only regular files carry data; a link's target travels in its header.
    if (e.kind == ZipEntry::file) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Every path below `root`, relative, sorted.
inline std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  // Holds relative paths of both files and folders; sorting makes the result independent of
  // directory iteration order.
  for (const auto& e : fs::recursive_directory_iterator(root)) out.push_back(fs::relative(e.path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace updater_test
