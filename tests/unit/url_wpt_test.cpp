// The web-platform-tests URL data (tests/data/wpt) run against the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>

#include "shell/url/url.h"

namespace {

using nlohmann::json;

// Reads a data file by path under DOVRA_SOURCE_DIR, in binary so the bytes pass unchanged; a file
// that cannot be opened leaves the result empty.
std::string read_file(const std::string& name) {
  std::ifstream in(std::string(DOVRA_SOURCE_DIR) + "/tests/data/wpt/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The data holds lone UTF-16 surrogates (JavaScript strings); as URL input they are U+FFFD.
std::string replace_lone_surrogates(const std::string& text) {
  auto code_at = [&](size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Plain characters, and a backslash that ends the text, are copied as they are.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    int unit = code_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = code_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\uFFFD";
        // Adding 5 here and the loop's ++i skips the whole six-character escape.
        i += 5;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out += text.substr(i, 2);  // any escape, including "\\\\", passes whole
      ++i;
    }
  }
  return out;
}

// The replacement works on the escaped JSON text, so it has to run before parsing, while the
// surrogates are still escapes.
json load(const std::string& name) { return json::parse(replace_lone_surrogates(read_file(name))); }

// IdnaTestV2.json inputs that need Unicode data newer than the ICU we build with; one JSON
// string a line, under a comment that says why.
std::set<std::string> newer_unicode_entries() {
  std::set<std::string> inputs;
  std::istringstream lines(read_file("idna-newer-unicode.txt"));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') inputs.insert(json::parse(line).get<std::string>());
  return inputs;
}

// Only keys present in expected are compared, so the same check serves full test records and
// setter expectations that list a few fields. Returns an empty string when all agree, else one "
// key=got (want expected)" piece per mismatch.
std::string describe_mismatch(const shell::Url& url, const json& expected) {
  std::string out;
  auto check = [&](const char* key, const std::string& got) {
    if (expected.contains(key) && expected[key] != got)
      out += std::string(" ") + key + "=" + json(got).dump() + " (want " + expected[key].dump() + ")";
  };
  check("href", url.href());
  check("origin", shell::url_origin(url).serialize());
  check("protocol", url.protocol());
  check("username", url.username());
  check("password", url.password());
  check("host", url.host());
  check("hostname", url.hostname());
  check("port", url.port());
  check("pathname", url.pathname());
  check("search", url.search());
  check("hash", url.hash());
  return out;
}

TEST(UrlWpt, UrlTestDataEveryEntry) {
  int checked = 0;
  for (const auto& entry : load("urltestdata.json")) {
    // Entries that are not objects carry no test and are not counted.
    if (!entry.is_object()) continue;
    ++checked;
    const std::string input = entry["input"];
    std::optional<shell::Url> base;
    bool base_failed = false;
    // A base that fails to parse makes the entry fail with "base" without parsing the input, so
    // entries that expect failure there still pass. A non-string base means no base.
    if (entry["base"].is_string()) {
      auto parsed = shell::parse_url(entry["base"].get<std::string>());
      if (parsed)
        base = *parsed;
      else
        base_failed = true;
    }
    auto url = base_failed ? shell::Result<shell::Url>(shell::fail("base")) : shell::parse_url(input, base ? &*base : nullptr);
    std::string problem;
    // An entry without a "failure" key expects the input to parse.
    if (entry.value("failure", false)) {
      if (url) problem = "parsed as " + url->href();
    } else if (!url) {
      problem = "failed with " + url.error();
    } else {
      problem = describe_mismatch(*url, entry);
      // The serialisation must parse back to the same record.
      auto again = shell::parse_url(url->href());
      // Compares whole records with ==, so a href that parses into a different record is caught
      // even when every getter matched.
      if (!again || !(*again == *url)) problem += " reparse differs";
    }
    EXPECT_TRUE(problem.empty()) << json(input).dump() << " base " << entry["base"].dump() << ": " << problem;
  }
  // The lower bound stops an empty or truncated data file from passing with nothing checked.
  EXPECT_GT(checked, 800);
}

TEST(UrlWpt, PathnameSearchAndHashSetters) {
  const json data = load("setters_tests.json");
  int checked = 0;
  for (const char* setter : {"pathname", "search", "hash"}) {
    for (const auto& entry : data[setter]) {
      auto url = shell::parse_url(entry["href"].get<std::string>());
      ASSERT_TRUE(url) << entry["href"];
      const std::string value = entry["new_value"];
      std::string_view v = value;
      if (std::string(setter) == "pathname") {
        // The path setter takes new_value unchanged; only search and hash need the mapping below.
        shell::set_url_path(*url, v);
      } else {
        // The standard's setters take "", "?x" / "#x"; ours take the component or none.
        const char lead = std::string(setter) == "search" ? '?' : '#';
        if (v.starts_with(lead)) v.remove_prefix(1);
        std::optional<std::string_view> component;
        // The component is absent only when the raw value is empty. "" clears the component, "?"
        // gives an empty one, and "?a" gives "a".
        if (!value.empty()) component = v;
        if (lead == '?')
          shell::set_url_query(*url, component);
        else
          shell::set_url_fragment(*url, component);
      }
      ++checked;
      // Only the fields listed under "expected" are compared.
      std::string problem = describe_mismatch(*url, entry["expected"]);
      EXPECT_TRUE(problem.empty()) << setter << " of " << entry["href"] << " to " << json(value).dump() << ":" << problem;
    }
  }
  EXPECT_GT(checked, 50);
}

TEST(UrlWpt, IdnaTestV2ExceptNewerUnicode) {
  const auto newer = newer_unicode_entries();
  size_t checked = 0, listed = 0;
  for (const auto& entry : load("IdnaTestV2.json")) {
    if (!entry.is_object()) continue;
    const std::string input = entry["input"];
    if (input.empty()) continue;  // cannot be written as a URL host
    ++checked;
    // The input is placed as the host of an https address with a path, so the parser reads it as a
    // host.
    auto url = shell::parse_url("https://" + input + "/x");
    // A null output means the parse must fail; otherwise the parsed host must equal the output
    // exactly.
    bool agrees = entry["output"].is_null() ? !url : (url && url->host() == entry["output"].get<std::string>());
    // Listed inputs must still disagree, so one that starts to pass fails the test and prompts its
    // removal from the list.
    if (newer.contains(input)) {
      ++listed;
      EXPECT_FALSE(agrees) << json(input).dump() << " passes now: drop it from idna-newer-unicode.txt";
      continue;
    }
    EXPECT_TRUE(agrees) << json(input).dump() << " -> " << (url ? url->host() : "error " + url.error())
                        << " (want " << entry["output"].dump() << ")";
  }
  EXPECT_GT(checked, 2500u);
  // A list line that matches no input in the data leaves listed below the size of the set.
  EXPECT_EQ(listed, newer.size()) << "idna-newer-unicode.txt lists an input the data does not have";
}

// Constructor strings with one URL input: patterns the standard refuses must be refused, and
// every pattern we accept (those of the "<origin><path>[*]" form) must match as the standard does.
TEST(UrlWpt, UrlPatternOriginAndPathStrings) {
  int matched_cases = 0, refused_errors = 0;
  for (const auto& entry : load("urlpatterntestdata.json")) {
    const auto& pattern = entry["pattern"];
    // Only patterns given as one constructor string are used; object and multi-argument forms are
    // skipped.
    if (pattern.size() != 1 || !pattern[0].is_string()) continue;
    const std::string text = pattern[0];
    auto parsed = shell::UrlPattern::parse(text);
    if (entry["expected_obj"] == "error") {
      EXPECT_FALSE(parsed) << text << " is not a valid pattern";
      ++refused_errors;
      continue;
    }
    if (!parsed || !entry.contains("inputs") || entry["inputs"].size() != 1 || !entry["inputs"][0].is_string())
      continue;  // syntax beyond "<origin><path>[*]", or inputs other than one address
    auto url = shell::parse_url(entry["inputs"][0].get<std::string>());
    ASSERT_TRUE(url) << entry["inputs"][0];
    // The expected match result is non-null exactly when the standard matches.
    EXPECT_EQ(parsed->matches(*url), !entry["expected_match"].is_null()) << text << " against " << url->href();
    ++matched_cases;
  }
  EXPECT_GE(matched_cases, 8);
  EXPECT_GT(refused_errors, 10);
}

}  // namespace
