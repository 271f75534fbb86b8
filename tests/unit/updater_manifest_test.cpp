/*
 * Tests the updater's manifest check and download against FakeServer, whose Fetch answers at once
 * with a fixed status and body and records each Request. The check and download wrappers depend on
 * that: they call the asynchronous functions and expect the done callback to have run before they
 * return. settings_for fixes the public key, the running version, the user agent and a single
 * https endpoint for a given Target. The table cases map status codes, version comparison,
 * platform keys and malformed JSON to an offer, to no update, or to exact error text.
 */
#include <gtest/gtest.h>

#include "shell/updater/updater.h"

namespace {

using namespace shell::updater;

// running must parse, because the parsed version is dereferenced unchecked. A failed set_endpoints
// is only reported, and s is still returned.
Settings settings_for(Target target, const char* running = "1.0.3") {
  Settings s;
  s.pubkey = "key";
  s.current_version = *shell::parse_version(running);
  s.user_agent = "dovra.derez/1.0.3";
  s.target = std::move(target);
  EXPECT_TRUE(set_endpoints(s, {"https://desktop.dovra.example/latest.json"}));
  return s;
}
// linux_target has no installer kind, so its only key is "linux-x86_64". windows_target's "nsis"
// adds a more specific key that is tried first.
const Target linux_target{"linux", "x86_64", std::nullopt};
const Target windows_target{"windows", "x86_64", "nsis"};

// Answers every request with the status and body, remembering the requests.
struct FakeServer {
  long status = 200;
  std::string body;
  std::vector<shell::http::Request> requests;
  // The returned Fetch captures this, so the FakeServer must outlive it. done runs before fetch
  // returns.
  Fetch fetch() {
    return [this](shell::http::Request r, shell::http::Done done) {
      requests.push_back(r);
      done(shell::http::Response{status, body});
    };
  }
};

// The asynchronous calls, with fetches that answer at once.
shell::Result<std::optional<UpdateRecord>> check(const Settings& settings, const Fetch& fetch) {
  // Filled by the callback. If the callback never ran, the EXPECT fails and a "no outcome" error
  // is returned instead.
  std::optional<shell::Result<std::optional<UpdateRecord>>> outcome;
  shell::updater::check(settings, fetch, [&](auto r) { outcome = std::move(r); });
  EXPECT_TRUE(outcome.has_value());
  return outcome ? std::move(*outcome) : shell::fail("no outcome");
}
shell::Result<std::string> download(const UpdateRecord& record, const Fetch& fetch) {
  std::optional<shell::Result<std::string>> outcome;
  shell::updater::download(record, fetch, [&](auto r) { outcome = std::move(r); });
  EXPECT_TRUE(outcome.has_value());
  return outcome ? std::move(*outcome) : shell::fail("no outcome");
}

std::string entry(const char* url) {
  // One platforms entry with the given url and a fixed signature.
  return std::string(R"({"url":")") + url + R"(","signature":"c2ln"})";
}

TEST(UpdaterTarget, PlatformKeysInLookupOrder) {
  EXPECT_EQ(platform_keys(windows_target), (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_keys(linux_target), (std::vector<std::string>{"linux-x86_64"}));
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(platform_keys(build_target()), (std::vector<std::string>{"linux-x86_64"}));
#endif
  // The keys are listed in order, quoted, inside the fixed text.
  EXPECT_EQ(fallback_platforms_text({"windows-x86_64-nsis", "windows-x86_64"}),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the "
            "response `platforms` object");
}

// The whole list is checked before any change. A rejected http url or an unparsable one leaves the
// https url set earlier in place.
TEST(UpdaterEndpoint, OnlyHttpsIsAccepted) {
  Settings s;
  EXPECT_TRUE(set_endpoints(s, {"https://desktop.dovra.example/latest.json"}));
  EXPECT_EQ(s.endpoints, std::vector<std::string>{"https://desktop.dovra.example/latest.json"});
  auto r = set_endpoints(s, {"http://desktop.dovra.example/latest.json"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), insecure_endpoint_text);
  EXPECT_FALSE(set_endpoints(s, {"not a url"}));
  EXPECT_EQ(s.endpoints.size(), 1u);  // a failed change keeps the list
}

TEST(UpdaterCheck, SendsOneJsonRequestToTheEndpoint) {
  FakeServer server{204, ""};
  auto r = check(settings_for(linux_target), server.fetch());
  ASSERT_TRUE(r) << r.error();
  // 204 is success with an empty optional, meaning no update.
  EXPECT_FALSE(*r);
  ASSERT_EQ(server.requests.size(), 1u);
  const auto& req = server.requests[0];
  EXPECT_EQ(req.url, "https://desktop.dovra.example/latest.json");
  EXPECT_EQ(req.headers, (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));
  EXPECT_EQ(req.user_agent, "dovra.derez/1.0.3");
  EXPECT_TRUE(req.https_only);
  // 1u << 20 = 1048576 bytes, which matches the "1 MiB" in the text.
  EXPECT_EQ(req.max_body, 1u << 20);
  EXPECT_EQ(req.too_large_text, "update manifest larger than 1 MiB");
  EXPECT_EQ(req.stall_limit, std::chrono::seconds(120));
}

TEST(UpdaterCheck, OutcomesByStatusAndManifest) {
  // Any status from 200 to 299 counts, with 299 included. Others, including 301, give
  // bad_status_text even when the body offers an update. Only a strictly newer version is offered,
  // and 1.0.3-rc.1 counts as older than 1.0.3.
  const std::string newer_everywhere =
      R"({"version":"1.2.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00Z","url":"https://cdn.example/a.zip","signature":"c2ln"})";
  struct Case {
    const char* what;
    Target target;
    long status;
    std::string body;
    // expected: error text, or the download address of the offer, or "" for no update
    std::optional<std::string> error;
    std::string offered_url;
  } cases[] = {
      {"204", linux_target, 204, "", {}, ""},
      {"404", linux_target, 404, newer_everywhere, std::string(bad_status_text), ""},
      {"500", linux_target, 500, "", std::string(bad_status_text), ""},
      {"301 not followed", linux_target, 301, "", std::string(bad_status_text), ""},
      {"299 accepted", linux_target, 299, newer_everywhere, {}, "https://cdn.example/a.zip"},
      {"same version", linux_target, 200, R"({"version":"1.0.3","url":"https://x.example/","signature":"s"})", {}, ""},
      {"older version", linux_target, 200, R"({"version":"0.9.0","url":"https://x.example/","signature":"s"})", {}, ""},
      {"pre-release of the running version", linux_target, 200,
       R"({"version":"1.0.3-rc.1","url":"https://x.example/","signature":"s"})", {}, ""},
      {"not newer, no entry for us", windows_target, 200,
       R"({"version":"1.0.3","platforms":{"darwin-aarch64":)" + entry("https://x.example/m") + "}}", {}, ""},
      {"top-level url", windows_target, 200, newer_everywhere, {}, "https://cdn.example/a.zip"},
      {"name instead of version", linux_target, 200,
       R"({"name":"v1.1.0","url":"https://x.example/n","signature":"s"})", {}, "https://x.example/n"},
      {"windows: nsis key first", windows_target, 200,
       R"({"version":"1.1.0","platforms":{"windows-x86_64":)" + entry("https://x.example/plain") +
           R"(,"windows-x86_64-nsis":)" + entry("https://x.example/nsis") + "}}",
       {}, "https://x.example/nsis"},
      {"windows: plain key as fallback", windows_target, 200,
       R"({"version":"1.1.0","platforms":{"windows-x86_64":)" + entry("https://x.example/plain") + "}}", {},
       "https://x.example/plain"},
      {"windows: only nsis key", windows_target, 200,
       R"({"version":"1.1.0","platforms":{"windows-x86_64-nsis":)" + entry("https://x.example/nsis") + "}}", {},
       "https://x.example/nsis"},
      {"linux key", linux_target, 200,
       R"({"version":"1.1.0","platforms":{"windows-x86_64":)" + entry("https://x.example/w") + R"(,"linux-x86_64":)" +
           entry("https://x.example/l") + "}}",
       {}, "https://x.example/l"},
      {"windows: no key", windows_target, 200,
       R"({"version":"1.1.0","platforms":{"linux-x86_64":)" + entry("https://x.example/l") + "}}",
       fallback_platforms_text({"windows-x86_64-nsis", "windows-x86_64"}), ""},
      {"linux: no key", linux_target, 200, R"({"version":"1.1.0","platforms":{}})",
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object", ""},
      {"no url", linux_target, 200, R"({"version":"1.1.0","signature":"s"})",
       "the `url` field was not set on the updater response", ""},
      {"no signature", linux_target, 200, R"({"version":"1.1.0","url":"https://x.example/"})",
       "the `signature` field was not set on the updater response", ""},
  };
  // "not newer, no entry for us" gives no update rather than the missing-key error, so the version
  // is compared before the platform key is looked up. The nsis key wins regardless of its position
  // in the JSON.
  for (const auto& c : cases) {
    FakeServer server{c.status, c.body};
    auto r = check(settings_for(c.target), server.fetch());
    if (c.error) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // An empty offered_url means the check must find no update.
      EXPECT_EQ(r->has_value(), !c.offered_url.empty()) << c.what;
      if (*r) EXPECT_EQ((*r)->download_url, c.offered_url) << c.what;
    }
  }
}

// The record keeps the raw manifest including unknown fields, the pub_date string exactly as sent,
// the matched platform key as target, and the settings.
TEST(UpdaterCheck, RecordCarriesTheManifestAndSettings) {
  FakeServer server{200,
                    R"({"version":"1.2.0","notes":"Fixes","pub_date":"2024-05-01T10:00:00.5+02:00","extra":1,)"
                    R"("platforms":{"linux-x86_64":{"url":"https://cdn.example/a.zip","signature":"c2ln"}}})"};
  auto r = check(settings_for(linux_target), server.fetch());
  ASSERT_TRUE(r && *r);
  const UpdateRecord& rec = **r;
  EXPECT_EQ(rec.version, "1.2.0");
  EXPECT_EQ(rec.current_version, "1.0.3");
  EXPECT_EQ(rec.notes, "Fixes");
  EXPECT_EQ(rec.pub_date, "2024-05-01T10:00:00.5+02:00");
  EXPECT_EQ(rec.target, "linux-x86_64");
  EXPECT_EQ(rec.signature, "c2ln");
  EXPECT_EQ(rec.raw["extra"], 1);
  EXPECT_EQ(rec.settings.pubkey, "key");
}

// error_start is only a prefix. The last case has an empty prefix, so for it only a non-empty
// error is required. "1.2" fails because the version ends too soon.
TEST(UpdaterCheck, MalformedManifestsFailWithTheReaderText) {
  struct Case {
    const char* body;
    const char* error_start;
  } cases[] = {
      {"not json", "error decoding response body: "},
      {"[1]", "invalid type: sequence"},
      {R"({"url":"https://x.example/","signature":"s"})", "missing field `version`"},
      {R"({"version":120,"url":"https://x.example/","signature":"s"})", "invalid type: integer `120`"},
      {R"({"version":"1.2","url":"https://x.example/","signature":"s"})", "unexpected end of input"},
      {R"({"version":"1.2.0","notes":5,"url":"https://x.example/","signature":"s"})", "invalid type: integer `5`"},
      {R"({"version":"1.2.0","pub_date":"yesterday","url":"https://x.example/","signature":"s"})",
       "invalid value: string \"yesterday\", expected an RFC 3339 date-time"},
      {R"({"version":"1.2.0","platforms":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64":{"signature":"s"}}})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"no scheme","signature":"s"})", ""},
  };
  for (const auto& c : cases) {
    FakeServer server{200, c.body};
    auto r = check(settings_for(linux_target), server.fetch());
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << c.body << " -> " << r.error();
    EXPECT_FALSE(r.error().empty());
  }
}

// nested wraps depth '[' and then depth ']' in an extra field. Depth 100 parses and is kept in
// raw. Depth 1,000,000 must come back as a decoding error.
TEST(UpdaterCheck, DeepNestingIsADecodingErrorNotACrash) {
  auto nested = [](size_t depth) {
    return R"({"version":"1.2.0","url":"https://x.example/a.zip","signature":"s","extra":)" + std::string(depth, '[') +
           std::string(depth, ']') + "}";
  };
  FakeServer shallow{200, nested(100)};
  auto ok = check(settings_for(linux_target), shallow.fetch());
  ASSERT_TRUE(ok && *ok) << (ok ? "no update" : ok.error());
  EXPECT_TRUE((*ok)->raw["extra"].is_array());

  FakeServer deep{200, nested(1'000'000)};
  auto r = check(settings_for(linux_target), deep.fetch());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("error decoding response body: ")) << r.error();
}

TEST(UpdaterCheck, TransportFailureKeepsTheClientText) {
  // The Fetch's failure text is passed on unchanged.
  Fetch unreachable = [](shell::http::Request, shell::http::Done done) {
    done(shell::fail("error sending request for url (https://x/): Couldn't connect to server"));
  };
  auto r = check(settings_for(linux_target), unreachable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "error sending request for url (https://x/): Couldn't connect to server");
}

TEST(UpdaterLimits, SizesInTheirLargestWholeUnit) {
  // The largest unit that divides evenly is used. 2 << 30 = 2147483648 gives "2 GiB". 3145729 is
  // not a whole KiB, and 1000 is not a multiple of 1024, so both stay in bytes.
  for (auto [bytes, text] : {std::pair{uint64_t{1} << 20, "1 MiB"}, std::pair{uint64_t{2} << 30, "2 GiB"},
                             std::pair{uint64_t{64} << 10, "64 KiB"}, std::pair{uint64_t{1000}, "1000 bytes"},
                             std::pair{(uint64_t{3} << 20) + 1, "3145729 bytes"}})
    EXPECT_EQ(size_text(bytes), text);
}

TEST(UpdaterDate, Rfc3339) {
  // Accepted: lower-case t and z, a space separator, second 60, fractional seconds and a -07:30
  // offset.
  for (const char* ok : {"2024-05-01T10:00:00Z", "2024-02-29t23:59:60z", "2024-05-01 10:00:00.123456-07:30",
                         "1999-12-31T00:00:00+00:00"})
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  // Rejected: a date alone, February 29 of 2023, month 13, hour 24, no offset, a dot without
  // digits, an offset without a colon, a trailing space, and a one-digit month.
  for (const char* bad : {"2024-05-01", "2023-02-29T10:00:00Z", "2024-13-01T10:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T10:00:00", "2024-05-01T10:00:00.Z", "2024-05-01T10:00:00+0200",
                          "2024-05-01T10:00:00Z ", "2024-5-01T10:00:00Z"})
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
}

// The download request differs from the check: an octet-stream Accept, https_only false, and 1u <<
// 30 bytes to match "1 GiB". A status outside 200–299 gives text with its reason phrase, or
// "<unknown status code>" for 599.
TEST(UpdaterDownload, StatusTextsAndAcceptHeader) {
  UpdateRecord rec;
  rec.download_url = "https://cdn.example/a.zip";
  rec.settings = settings_for(linux_target);
  struct Case {
    long status;
    std::optional<std::string> error;
  } cases[] = {
      {200, {}},
      {299, {}},
      {300, "`Download request failed with status: 300 Multiple Choices`"},
      {404, "`Download request failed with status: 404 Not Found`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  for (const auto& c : cases) {
    FakeServer server{c.status, "bytes"};
    auto r = download(rec, server.fetch());
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_EQ(server.requests[0].headers,
              (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/octet-stream"}}));
    EXPECT_FALSE(server.requests[0].https_only);
    EXPECT_EQ(server.requests[0].max_body, 1u << 30);
    EXPECT_EQ(server.requests[0].too_large_text, "update package larger than 1 GiB");
    EXPECT_EQ(server.requests[0].stall_limit, std::chrono::seconds(120));
    if (c.error) {
      ASSERT_FALSE(r) << c.status;
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r) << c.status;
      EXPECT_EQ(*r, "bytes");
    }
  }
}

}  // namespace
