/*
 * Checks the shell core's download rules, each test as a table of inputs and expected outputs with
 * the case's name or input streamed into the failure message. download_allowed takes the window's
 * allowed origin, the committed document's address and the requested address, and decides whether
 * a download may go ahead. safe_download_name turns a suggested name into one plain file name of
 * bounded length. numbered_download_name inserts a counter for a name that is already taken.
 */
#include "shell/core/download.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The allowed origin in most cases below. Only scheme, host and port count, as the case with an
// allowed path under /app/agent/ shows.
constexpr const char* app = "http://127.0.0.1:47800/";

TEST(Download, OnlyTheAllowedOriginsDocumentsDownloadWhatThatOriginServesOrMade) {
  struct Case {
    const char* name;
    const char* allowed;
    const char* document;
    const char* request;
    bool allowed_to_download;
  };
  // A download passes only when both the document and the request have the allowed origin, a blob
  // counting by the origin after its prefix. data: addresses, opaque origins, an empty document
  // and an empty rule each refuse.
  const Case cases[] = {
      {"a file of the web application", app, "http://127.0.0.1:47800/queue/7", "http://127.0.0.1:47800/export?id=3",
       true},
      {"a blob the web application made", app, "http://127.0.0.1:47800/",
       "blob:http://127.0.0.1:47800/0d1f6a4e-2c7b-4f55-9b1e-3a9d1c2e7f10", true},
      {"a web application under a path: the origin counts", "http://127.0.0.1:47800/app/agent/",
       "http://127.0.0.1:47800/other", "http://127.0.0.1:47800/x.csv", true},
      {"a frame of another origin fetching its own file", app, "http://127.0.0.1:47800/",
       "http://localhost:47800/autostart.desktop", false},
      {"a frame of another origin downloading its own blob", app, "http://127.0.0.1:47800/",
       "blob:http://localhost:47800/0d1f6a4e-2c7b-4f55-9b1e-3a9d1c2e7f10", false},
      {"data: could come from any frame", app, "http://127.0.0.1:47800/", "data:text/plain,x", false},
      {"a blob of an opaque origin", app, "http://127.0.0.1:47800/", "blob:null/0d1f6a4e", false},
      {"another top-level page downloading the web application's file", app, "https://evil.example/",
       "http://127.0.0.1:47800/export", false},
      {"the launcher page", app, "dovra://localhost/desktop-launcher.html", "http://127.0.0.1:47800/export", false},
      {"another port is another origin", app, "http://127.0.0.1:47801/", "http://127.0.0.1:47801/x", false},
      {"no committed document yet", app, "", "http://127.0.0.1:47800/x", false},
      {"a window that allows none", "", "http://127.0.0.1:47800/", "http://127.0.0.1:47800/x", false},
      {"a rule with an opaque origin", "data:text/plain,x", "data:text/plain,x", "data:text/plain,x", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(shell::download_allowed(c.allowed, c.document, c.request), c.allowed_to_download) << c.name;
}

TEST(Download, SuggestedNamesBecomeOnePlainFileName) {
  struct Case {
    std::string suggested;
    std::string name;
  };
  // Only the last path component is kept, on either slash, and leading dots and spaces go.
  // Trailing dots and spaces go too, control and direction characters are dropped, each invalid
  // UTF-8 byte becomes an underscore, and a name left empty becomes download.
  const Case cases[] = {
      {"report.csv", "report.csv"},
      {"Bericht März 2024.pdf", "Bericht März 2024.pdf"},
      {".bashrc", "bashrc"},
      {"...  .profile", "profile"},
      {"../escape.txt", "escape.txt"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\AppData\\evil.exe", "evil.exe"},
      {"~/.config/autostart/x.desktop", "x.desktop"},
      {"folder/", "download"},
      {"..", "download"},
      {"", "download"},
      {std::string("a\0b", 3) + "\t\n\x1b[31m\x7f.txt", "ab[31m.txt"},
      {"\x01.hidden", "hidden"},
      {"name.txt. . ", "name.txt"},
      {"invoice\u202Efdp.exe", "invoicefdp.exe"},  // shown right to left: "invoiceexe.pdf"
      {"isolate\u2066d\u2069.txt", "isolated.txt"},
      {"c1\u0085\u009b.txt", "c1.txt"},
      {"bad\xff\xc0\xaf.txt", "bad___.txt"},  // stray and overlong bytes
      {"surrogate\xed\xa0\x80.txt", "surrogate___.txt"},
      {"cut\xe2\x82", "cut__"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::safe_download_name(c.suggested), c.name) << c.suggested;
}

TEST(Download, LongNamesKeepTheirExtensionAndWholeCharacters) {
  // 300 bytes of stem plus .csv is 304 bytes. The stem is cut to 196 so that the whole name is 200
  // bytes and keeps its extension.
  std::string long_stem(300, 'a');
  std::string name = shell::safe_download_name(long_stem + ".csv");
  EXPECT_EQ(name.size(), 200u);
  EXPECT_TRUE(name.ends_with("a.csv"));

  // Two-byte characters: never half of one.
  std::string umlauts;
  for (int i = 0; i < 150; ++i) umlauts += "\u00e4";
  // 150 two-byte characters make 300 bytes. A 195-byte stem before .text would split a character,
  // so the stem stops at 194 bytes (97 whole characters), giving 199 bytes.
  name = shell::safe_download_name(umlauts + ".text");
  EXPECT_EQ(name, umlauts.substr(0, 194) + ".text");

  // A very long "extension" is no extension.
  name = shell::safe_download_name("x." + std::string(250, 'e'));
  // A 250-byte extension is not kept apart, so the whole name is simply cut to its first 200
  // bytes.
  EXPECT_EQ(name, "x." + std::string(198, 'e'));
}

TEST(Download, TakenNamesAreNumberedBeforeTheExtension) {
  // The counter goes before the last dot only, so archive.tar.gz keeps just .gz after it; a name
  // without a dot gets the counter at its end.
  EXPECT_EQ(shell::numbered_download_name("report.csv", 1), "report (1).csv");
  EXPECT_EQ(shell::numbered_download_name("archive.tar.gz", 2), "archive.tar (2).gz");
  EXPECT_EQ(shell::numbered_download_name("README", 12), "README (12)");
}

}  // namespace
