/*
 * Tests the embedded asset table and the serving rules on top of it. An Assets value holds
 * EmbeddedFile entries of Brotli-compressed bytes with their original sizes. get() decompresses
 * one exact path, and serve() resolves a request through fallbacks and attaches a content type.
 * HandMadeTable builds entries from in-memory compression, including corrupt streams. BuiltTable
 * compares the table generated from the frontend build folder with the files on disk, with the
 * paths the pages reference, and with SHA-256 hashes of the scripts.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "context/embedded.h"
#include "shell/core/assets.h"

namespace fs = std::filesystem;
using shell::Assets;
using shell::EmbeddedFile;

namespace {

std::vector<unsigned char> brotli(std::string_view text) {
  // The buffer is sized to the encoder's worst-case bound plus slack. size goes in as the capacity
  // and comes back as the bytes written, which the resize keeps; quality 5 only has to yield valid
  // data.
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string read_file(const fs::path& file) {
  // A missing file leaves the stream failed, so the result is an empty string rather than an
  // error.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A hand-made table: real Brotli data, one entry recorded smaller than it
// decompresses, and broken streams that must read as missing.
class HandMadeTable : public ::testing::Test {
 protected:
  const std::string page = "<!doctype html><title>page</title>";
  // Five thousand characters plus a tail, well over the 100 bytes recorded for it below, so get()
  // must grow its buffer past the recorded size.
  const std::string script = std::string(5000, 'x') + "console.log(1)";
  const std::string index = "<p>folder index</p>";
  const std::string root_index = "<p>root index</p>";
  std::vector<unsigned char> page_z = brotli(page), script_z = brotli(script), index_z = brotli(index),
                             root_index_z = brotli(root_index);
  // Half a valid stream: the decoder runs out of input before the stream ends.
  std::vector<unsigned char> truncated = [this] {
    auto z = brotli(script);
    z.resize(z.size() / 2);
    return z;
  }();
  // A complete valid stream followed by one extra byte. The tests count this as corrupt, so get()
  // must reject data after the end of the stream as well as a short stream.
  std::vector<unsigned char> trailing = [this] {
    auto z = brotli(page);
    z.push_back(0x42);
    return z;
  }();
  const std::vector<unsigned char> garbage{0xde, 0xad, 0xbe, 0xef, 0x00, 0x11};

  // Fields are path, compressed data, compressed size and recorded original size, listed in
  // ascending path order like the generated table.
  std::vector<EmbeddedFile> files{
      {"/assets/app-Ab12.js", script_z.data(), script_z.size(), 100},  // recorded too small: buffer grows
      {"/broken-garbage.css", garbage.data(), garbage.size(), 50},
      {"/broken-trailing.html", trailing.data(), trailing.size(), page.size()},
      {"/broken-truncated.js", truncated.data(), truncated.size(), script.size()},
      {"/folder/index.html", index_z.data(), index_z.size(), index.size()},
      {"/page.html", page_z.data(), page_z.size(), page.size()},
  };
  // Declared after files, so it is built from an already filled vector; it refers to that vector's
  // storage rather than holding its own entries, as the reassignment in the relative-index test
  // shows.
  Assets assets{.files = files, .script_hashes = {}, .inline_script_hashes = {}};
};

TEST_F(HandMadeTable, GetDecompressesExactPathsOnly) {
  EXPECT_EQ(assets.get("/page.html"), page);
  EXPECT_EQ(assets.get("/assets/app-Ab12.js"), script);
  // Each call decompresses anew into its own buffer.
  auto first = assets.get("/page.html");
  // The returned string belongs to the caller, so changing it leaves the table intact for the next
  // get().
  first->assign("changed");
  EXPECT_EQ(assets.get("/page.html"), page);

  // Lookups are exact: case, leading slash, trailing slash, extension and the root all have to
  // match an entry.
  for (const char* miss : {"/PAGE.html", "page.html", "/page", "/page.html/", "/assets/app.js", "", "/"}) {
    EXPECT_EQ(assets.get(miss), std::nullopt) << miss;
  }
}

TEST_F(HandMadeTable, CorruptEntriesCountAsMissing) {
  for (const char* path : {"/broken-garbage.css", "/broken-trailing.html", "/broken-truncated.js"}) {
    EXPECT_EQ(assets.get(path), std::nullopt) << path;
    EXPECT_FALSE(assets.serve(path).has_value()) << path;
  }
  // A broken page is not rescued by a fallback of its extension-less path either.
  EXPECT_FALSE(assets.serve("/broken-trailing").has_value());
}

// The cases show the order: the exact path, then the path with .html added, then the path with
// /index.html added. served_path reports which candidate was used.
TEST_F(HandMadeTable, ServeTriesHtmlThenFolderIndex) {
  struct Case {
    const char* request;
    const char* served_path;
  };
  for (const Case& c : {Case{"/page.html", "/page.html"}, Case{"/page", "/page.html"},
                        Case{"/folder", "/folder/index.html"}, Case{"/assets/app-Ab12.js", "/assets/app-Ab12.js"}}) {
    const auto served = assets.serve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served_path);
    EXPECT_EQ(served->bytes, assets.get(c.served_path));
    EXPECT_EQ(served->content_type, shell::content_type_for(c.served_path));
  }
  // /folder/ fails because the folder fallback does not trim a trailing slash, and / fails because
  // this table has no index entry.
  for (const char* miss : {"/missing", "/Page", "/assets/app.js", "/folder/", "/"}) {
    EXPECT_FALSE(assets.serve(miss).has_value()) << miss;
  }
}

TEST_F(HandMadeTable, ServeEndsWithTheRelativeIndex) {
  // push_back may reallocate the vector, so assets.files is pointed at it again before serving.
  files.push_back({"index.html", root_index_z.data(), root_index_z.size(), root_index.size()});
  assets.files = files;
  const auto served = assets.serve("/missing");
  ASSERT_TRUE(served.has_value());
  EXPECT_EQ(served->path, "index.html");
  EXPECT_EQ(served->bytes, root_index);
  // The relative index is the last resort, so even an unknown path serves it, still typed as HTML
  // by its extension.
  EXPECT_EQ(served->content_type, "text/html");
}

TEST(ContentTypes, FollowTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  };
  // The type follows only the final extension and matches it case-sensitively: x.js.map, .woff, no
  // extension and .HTML all fall back to application/octet-stream.
  for (const Case& c : {
           Case{"/incoming-call.html", "text/html"},
           Case{"/assets/x-ByM9y04g.js", "text/javascript"},
           Case{"/assets/x.css", "text/css"},
           Case{"/manifest.json", "application/json"},
           Case{"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "font/woff2"},
           Case{"/icon.png", "image/png"},
           Case{"/icon.svg", "image/svg+xml"},
           Case{"/assets/x.js.map", "application/octet-stream"},
           Case{"/font.woff", "application/octet-stream"},
           Case{"/README", "application/octet-stream"},
           Case{"/PAGE.HTML", "application/octet-stream"},
       }) {
    EXPECT_EQ(shell::content_type_for(c.path), c.type) << c.path;
  }
}

// The table compiled from the frontend build folder.
class BuiltTable : public ::testing::Test {
 protected:
  // libsodium must be initialised before hashing. sodium_init() returns 1 when already
  // initialised, so only a negative value fails.
  static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
  const fs::path dist = DOVRA_DIST_DIR;
  const Assets assets = dovra_derez::context::embedded_assets();

  // Finds the single built file starting with prefix so tests can name a built file by its fixed
  // leading part. It returns an empty string when nothing matches, leaving the failed expectation
  // to report it.
  std::string only_file(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& f : assets.files) {
      if (f.path.starts_with(prefix)) found.emplace_back(f.path);
    }
    EXPECT_EQ(found.size(), 1u) << prefix;
    return found.empty() ? std::string() : found.front();
  }
};

TEST_F(BuiltTable, HoldsEveryFileOfTheFolderSortedAndIntact) {
  std::set<std::string> on_disk;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    // Builds each on-disk path in the table's form: a leading slash, then the path relative to
    // dist with forward slashes.
    if (entry.is_regular_file()) on_disk.insert("/" + entry.path().lexically_relative(dist).generic_string());
  }
  ASSERT_FALSE(on_disk.empty()) << "no frontend build in " << dist;
  ASSERT_EQ(assets.files.size(), on_disk.size());
  for (std::size_t i = 0; i < assets.files.size(); ++i) {
    const auto& file = assets.files[i];
    // Strictly increasing paths mean the entries are sorted with no duplicates.
    if (i > 0) {
      EXPECT_LT(assets.files[i - 1].path, file.path);
    }
    ASSERT_TRUE(on_disk.contains(std::string(file.path))) << file.path;
    // The leading slash is stripped because std::filesystem's operator/ with an absolute right
    // side would discard dist.
    const std::string bytes = read_file(dist / fs::path(std::string(file.path.substr(1))));
    // The recorded original size must equal the file's size on disk, and decompressing the entry
    // must give back the same bytes.
    EXPECT_EQ(file.original_size, bytes.size()) << file.path;
    const auto got = assets.get(file.path);
    ASSERT_TRUE(got.has_value()) << file.path;
    EXPECT_TRUE(*got == bytes) << file.path;
  }
  EXPECT_TRUE(assets.inline_script_hashes.empty());
}

TEST_F(BuiltTable, ServesThePagesAndTheirFiles) {
  // The launcher script is looked up by prefix, and its path is then used both as the request and
  // as the expected served path.
  const std::string launcher_js = only_file("/assets/desktop-launcher-");
  struct Case {
    std::string request;
    std::string served_path;
    std::string_view type;
  };
  for (const Case& c : {Case{"/desktop-launcher.html", "/desktop-launcher.html", "text/html"},
                        Case{"/desktop-launcher", "/desktop-launcher.html", "text/html"},
                        Case{"/incoming-call", "/incoming-call.html", "text/html"},
                        Case{launcher_js, launcher_js, "text/javascript"},
                        Case{"/manifest.json", "/manifest.json", "application/json"}}) {
    const auto served = assets.serve(c.request);
    ASSERT_TRUE(served.has_value()) << c.request;
    EXPECT_EQ(served->path, c.served_path);
    EXPECT_EQ(served->content_type, c.type);
    EXPECT_EQ(served->bytes, read_file(dist / c.served_path.substr(1)));
  }
  // The built folder has no index.html, relative or absolute, so the root and /index.html miss,
  // and the fallbacks do not correct case or the .htm extension.
  for (const char* miss : {"/assets/desktop-launcher.js", "/INCOMING-CALL.html", "/Incoming-Call.html",
                           "/desktop-launcher.htm", "/index.html", "/"}) {
    EXPECT_FALSE(assets.serve(miss).has_value()) << miss;
  }
}

// Every absolute path a page or its style sheet names must be in the table,
// or the page loads without its script, styles or fonts.
TEST_F(BuiltTable, EveryReferencedPathIsEmbedded) {
  // Group 1 takes absolute src or href values in markup; group 2 takes url(/assets/...) in style
  // sheets. Relative references are not counted.
  const std::regex reference(R"re((?:src|href)="(/[^"]+)"|url\((/assets/[^)]+)\))re");
  std::size_t references = 0;
  for (const auto& file : assets.files) {
    if (!file.path.ends_with(".html") && !file.path.ends_with(".css")) continue;
    const std::string text = *assets.get(file.path);
    for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
      const std::string path = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
      EXPECT_TRUE(assets.get(path).has_value()) << file.path << " names " << path;
      ++references;
    }
  }
  // Two scripts, two polyfill links, one style sheet, seven fonts.
  EXPECT_EQ(references, 12u);
}

TEST_F(BuiltTable, ScriptHashesCoverEveryScriptInOrder) {
  std::vector<std::string> expected;
  // The expected hashes are listed in this prefix order. If several files share a prefix, the last
  // .js file in table order is the one hashed.
  for (const char* prefix : {"/assets/modulepreload-polyfill-", "/assets/incoming-call-", "/assets/desktop-launcher-"}) {
    std::string path;
    for (const auto& f : assets.files) {
      if (f.path.starts_with(prefix) && f.path.ends_with(".js")) path = f.path;
    }
    ASSERT_FALSE(path.empty()) << prefix;
    const std::string bytes = read_file(dist / path.substr(1));
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    // The format is a quote, sha256-, standard base64 with padding, then a quote. A 32-byte digest
    // encodes to 44 characters, giving 1 + 7 + 44 + 1 = 53, which the size check below relies on.
    expected.push_back("'sha256-" + std::string(b64) + "'");
  }
  ASSERT_EQ(assets.script_hashes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(assets.script_hashes[i], expected[i]) << i;
    EXPECT_EQ(assets.script_hashes[i].size(), 53u);
  }
}

}  // namespace
