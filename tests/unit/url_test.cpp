// URL parser, origins, query pairs and patterns: the behaviour the client's callers rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/url/url.h"
#include "url_fuzz_property.h"

namespace {

using shell::parse_url;

// On a parse failure this records the failure and returns about:blank, so the calling test can
// continue without dereferencing an error.
shell::Url must_parse(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text << ": " << (url ? "" : url.error());
  return url ? *url : *parse_url("about:blank");
}

// Each case checks the serialisation. Cases include dot segments, including percent-encoded ones;
// lowercasing of scheme and host; hex, octal and single-number IPv4 forms; IPv6 compressed at the
// longest run of zeros; IDNA hosts; default ports dropped per scheme, while 443 stays for ws;
// encoded credentials; file drive letters; and trimmed or removed whitespace.
TEST(Url, SerialisesTrickyInputsAndParsesThemBack) {
  struct Case {
    const char* input;
    const char* href;
  };
  const std::vector<Case> cases = {
      {"https://app.example/a/./b/../../c/%2e%2E/d", "https://app.example/d"},
      {"https://app.example/a/b/..", "https://app.example/a/"},
      {"HTTPS://App.Example", "https://app.example/"},
      {"https://h/ä ?q=ä \"'#f ä`", "https://h/%C3%A4%20?q=%C3%A4%20%22%27#f%20%C3%A4%60"},
      {"sc://h/?'", "sc://h/?'"},  // the apostrophe is encoded in special queries only
      {"https://h/{^}", "https://h/%7B%5E%7D"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://0300.0250.1/", "http://192.168.0.1/"},
      {"http://4294967295/", "http://255.255.255.255/"},
      {"http://[0:0::1]/", "http://[::1]/"},
      {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
      {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
      {"https://EXAMPLE.com./", "https://example.com./"},
      {"https://xn--nxasmq6b.example/", "https://xn--nxasmq6b.example/"},
      {"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
      {"https://faß.example/", "https://xn--fa-hia.example/"},
      {"https://a\xE3\x80\x82" "example/", "https://a.example/"},  // ideographic full stop
      {"https://h:443/", "https://h/"},
      {"http://h:080/", "http://h/"},
      {"ws://h:443/", "ws://h:443/"},
      {"ftp://h:21/", "ftp://h/"},
      {"https://us er:p@ss@h/", "https://us%20er:p%40ss@h/"},
      {"https://:@h/", "https://h/"},
      {"https://u:@h/", "https://u@h/"},
      {"file:///C:/Windows/../..", "file:///C:/"},
      {"file:///c|/x", "file:///c:/x"},
      {"file://localhost/etc", "file:///etc"},
      {"file:\\\\server\\share", "file://server/share"},
      {"mailto:Someone@Example.com?subject=Hi there", "mailto:Someone@Example.com?subject=Hi%20there"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"  https://h/\t\na\r  ", "https://h/a"},
      {"vevezedide://auth/callback?code=x", "vevezedide://auth/callback?code=x"},
  };
  for (const auto& c : cases) {
    auto url = must_parse(c.input);
    EXPECT_EQ(url.href(), c.href) << c.input;
    // An empty result means the helper found no problem parsing the serialisation back.
    EXPECT_EQ(url_fuzz::reparse_problem(url, c.input), "");
  }
}

// Domains go through UTS #46 with the hyphen and DNS length checks off and the bidi and
// joiner checks on.
TEST(Url, InternationalDomainsFollowTheUrlOptions) {
  // 70 two-byte characters make a label well beyond 63 bytes, which is accepted because length
  // checks are off.
  std::string long_label;
  for (int i = 0; i < 70; ++i) long_label += "\xC3\xA4";  // ä, 70 times
  const std::string fifty(50, 'a');
  // Five 50-byte labels, five dots and a two-byte label give 257 bytes, more than 253, and the
  // name is still accepted.
  const std::string long_name = fifty + "." + fifty + "." + fifty + "." + fifty + "." + fifty + ".\xC3\xA4";
  struct Case {
    std::string host;
    std::optional<std::string> ascii;  // none: refused
  };
  // The hyphen check being off lets leading, trailing and doubled hyphens through, and an empty
  // label between dots is kept.
  const std::vector<Case> cases = {
      {"%e2%98%83", "xn--n3h"},  // symbols are valid
      {"\xF0\x9F\x93\x9E.example", "xn--3t8h.example"},
      {"\xEF\xBD\x81pp.example", "app.example"},  // full-width letters are mapped
      {"-\xC3\xA4-.example", "xn-----via.example"},
      {"ab--\xC3\xA4.example", "xn--ab---ooa.example"},
      {"a..\xC3\xA4", "a..xn--4ca"},
      {long_label + ".example", "xn--4ca" + std::string(69, 'a') + ".example"},
      {long_name, long_name.substr(0, long_name.size() - 2) + "xn--4ca"},  // longer than 253 bytes
      {"a\xE2\x80\x8D" "b.example", std::nullopt},  // a joiner outside its allowed context
      {"\xCC\x81" "a.example", std::nullopt},         // a leading combining mark
      {"\xD7\x90" "a.example", std::nullopt},         // a right-to-left letter beside a left-to-right one
      {"xn--a.\xC3\xA4", std::nullopt},               // invalid Punycode beside a label that needs UTS #46
  };
  // Every refused host yields the same error text.
  for (const auto& c : cases) {
    auto url = parse_url("https://" + c.host + "/");
    if (c.ascii) {
      ASSERT_TRUE(url) << c.host << ": " << url.error();
      EXPECT_EQ(url->hostname(), *c.ascii) << c.host;
    } else {
      ASSERT_FALSE(url) << c.host << " parsed as " << url->href();
      EXPECT_EQ(url.error(), "invalid international domain name") << c.host;
    }
  }
}

// Threads share one converter; each must get its own answer.
TEST(Url, InternationalDomainsConvertOnManyThreadsAtOnce) {
  const std::vector<std::pair<std::string, std::string>> hosts = {
      {"b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"\xE2\x98\x83.example", "xn--n3h.example"},
      {"fa\xC3\x9F.example", "xn--fa-hia.example"},
      {"\xCE\xB1\xCE\xB2\xCE\xB3.example", "xn--mxacd.example"},
  };
  std::atomic<int> wrong{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 500; ++i) {
        const auto& [input, ascii] = hosts[(t + i) % hosts.size()];
        auto url = parse_url("https://" + input + "/");
        if (!url || url->hostname() != ascii) ++wrong;
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// A relative path resolves against the base's directory. Excess double dots stop at the root. A
// query replaces the query and drops the fragment, while a fragment keeps the base's query. A
// host-relative form and same-scheme text are both taken as relative, and backslashes act as
// slashes for https.
TEST(Url, ResolvesAgainstABase) {
  auto base = must_parse("https://app.example/a/b?q#f");
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"c", "https://app.example/a/c"},
      {"../../../c", "https://app.example/c"},
      {"?x", "https://app.example/a/b?x"},
      {"#g", "https://app.example/a/b?q#g"},
      {"//other.example/p", "https://other.example/p"},
      {"https:x", "https://app.example/a/x"},
      {"\\\\other.example\\p", "https://other.example/p"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input, &base);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// The percent-encoded host, like the missing ones, counts as empty. Port 65536 is out of range. An
// IPv4 part of 256, a value beyond 32 bits and five parts are all refused.
TEST(Url, FailuresCarryTheirDisplayText) {
  auto opaque_base = must_parse("mailto:x@example.com");
  struct Case {
    const char* input;
    const shell::Url* base;
    const char* error;
  } cases[] = {
      {"https://", nullptr, "empty host"},
      {"https://user@/", nullptr, "empty host"},
      {"https://:443/", nullptr, "empty host"},
      {"https://%C2%AD/", nullptr, "empty host"},
      {"/desktop-login", nullptr, "relative URL without a base"},
      {"", nullptr, "relative URL without a base"},
      {"x", &opaque_base, "relative URL with a cannot-be-a-base base"},
      {"https://h:65536/", nullptr, "invalid port number"},
      {"https://h:8o/", nullptr, "invalid port number"},
      {"https://h:99999999999999999999/", nullptr, "invalid port number"},
      {"https://1.2.3.256/", nullptr, "invalid IPv4 address"},
      {"https://0x100000000/", nullptr, "invalid IPv4 address"},
      {"https://1.2.3.4.5/", nullptr, "invalid IPv4 address"},
      {"https://[::1/", nullptr, "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", nullptr, "invalid IPv6 address"},
      {"https://[::1::]/", nullptr, "invalid IPv6 address"},
      {"https://a<b/", nullptr, "invalid domain character"},
      {"https://a%25b/", nullptr, "invalid domain character"},
      {"sc://a b/", nullptr, "invalid domain character"},
      {"https://\xEF\xBF\xBD/", nullptr, "invalid international domain name"},
      {"https://%FF/", nullptr, "invalid international domain name"},
      {"https://xn--a\xC3\xA4/", nullptr, "invalid international domain name"},
  };
  for (const auto& c : cases) {
    auto url = parse_url(c.input, c.base);
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
  // A fragment-only reference is the one thing an opaque-path base resolves.
  auto fragment = parse_url("#top", &opaque_base);
  ASSERT_TRUE(fragment);
  EXPECT_EQ(fragment->href(), "mailto:x@example.com#top");
}

TEST(Url, GettersGiveTheStandardsValues) {
  // A URL with every component set, so each getter has a value to return.
  auto url = must_parse("https://u:p@App.Example:8443/a%20b/c?x=1#frag");
  // protocol keeps the colon and scheme drops it. port is text and port_number is numeric. search
  // keeps the question mark and url_query drops it.
  EXPECT_EQ(url.protocol(), "https:");
  EXPECT_EQ(url.scheme(), "https");
  EXPECT_EQ(url.username(), "u");
  EXPECT_EQ(url.password(), "p");
  EXPECT_EQ(url.host(), "app.example:8443");
  EXPECT_EQ(url.hostname(), "app.example");
  EXPECT_EQ(url.port(), "8443");
  EXPECT_EQ(url.port_number(), 8443);
  EXPECT_EQ(shell::url_path(url), "/a%20b/c");
  EXPECT_EQ(url.search(), "?x=1");
  EXPECT_EQ(url.hash(), "#frag");
  EXPECT_EQ(shell::url_host(url), "app.example");
  EXPECT_EQ(shell::url_query(url), "x=1");

  auto bare = must_parse("https://h/?#");
  EXPECT_EQ(bare.search(), "");
  EXPECT_EQ(shell::url_query(bare), "");  // present but empty
  EXPECT_EQ(bare.fragment(), "");
  auto none = must_parse("mailto:x");
  EXPECT_EQ(shell::url_host(none), std::nullopt);
  EXPECT_EQ(shell::url_query(none), std::nullopt);
  EXPECT_TRUE(none.has_opaque_path());
  // A scheme with a single slash has no host at all, while file with three slashes has an empty
  // host that still counts as present.
  EXPECT_EQ(must_parse("sc:/p").host(), "");
  EXPECT_FALSE(must_parse("sc:/p").has_host());
  EXPECT_TRUE(must_parse("file:///p").has_host());
}

// Tuple origins ignore case, the default port and credentials, and a blob origin is that of its
// inner URL. An opaque origin equals only itself and its copies. Two parses of the same
// custom-scheme or file URL give unequal origins, and an opaque origin serialises as null.
TEST(Url, OriginsCompareByTupleAndOpaqueOnlyWithThemselves) {
  auto origin = [](const char* text) { return shell::url_origin(must_parse(text)); };
  EXPECT_EQ(origin("https://App.example:443/x?y"), origin("https://app.example/z"));
  EXPECT_EQ(origin("https://u:p@app.example/"), origin("https://app.example/"));
  EXPECT_NE(origin("https://app.example/"), origin("http://app.example/"));
  EXPECT_NE(origin("https://app.example/"), origin("https://app.example:8443/"));
  EXPECT_NE(origin("https://app.example/"), origin("https://app.example.evil.example/"));
  EXPECT_EQ(origin("https://app.example:8443/").serialize(), "https://app.example:8443");
  EXPECT_EQ(origin("blob:https://app.example/uuid"), origin("https://app.example/"));

  auto opaque = origin("vevezedide://auth/callback");
  EXPECT_TRUE(opaque.opaque());
  EXPECT_EQ(opaque.serialize(), "null");
  EXPECT_EQ(opaque, opaque);
  auto copy = opaque;
  EXPECT_EQ(copy, opaque);
  EXPECT_NE(opaque, origin("vevezedide://auth/callback"));
  EXPECT_NE(origin("file:///x"), origin("file:///x"));
  EXPECT_NE(origin("data:text/plain,x"), origin("https://app.example/"));
}

// Parsing turns plus into space. It skips empty pairs, splits at the first equals sign only, keeps
// invalid percent escapes literally, and turns invalid UTF-8 into a replacement character.
// Serialising encodes tilde, exclamation mark, apostrophe and parentheses, but leaves star,
// hyphen, dot and underscore as they are.
TEST(Url, QueryPairsFollowTheFormEncodingRules) {
  using shell::QueryPairs;
  struct Case {
    const char* query;
    QueryPairs pairs;
    const char* serialised;
  } cases[] = {
      {"code=a%2Bb&state=x+y", {{"code", "a+b"}, {"state", "x y"}}, "code=a%2Bb&state=x+y"},
      {"q=%7E", {{"q", "~"}}, "q=%7E"},
      {"x", {{"x", ""}}, "x="},
      {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}, "a=1&b=2"},
      {"&&", {}, ""},
      {"a=b=c", {{"a", "b=c"}}, "a=b%3Dc"},
      {"=v", {{"", "v"}}, "=v"},
      {"%zz=%4", {{"%zz", "%4"}}, "%25zz=%254"},
      {"n=%C3%A4%FF", {{"n", "\xC3\xA4\xEF\xBF\xBD"}}, "n=%C3%A4%EF%BF%BD"},
      {"k=*-._~!'()", {{"k", "*-._~!'()"}}, "k=*-._%7E%21%27%28%29"},
      {"", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::collect_query_pairs(c.query), c.pairs) << c.query;
    EXPECT_EQ(shell::serialize_query_pairs(c.pairs), c.serialised) << c.query;
  }
}

// Replacing the path and removing the query keep the fragment.
TEST(Url, SettersRewriteTheCallbackAddress) {
  auto callback = must_parse("https://app.example/some/page?old=1#keep");
  shell::set_url_path(callback, "/auth/social/callback");
  shell::set_url_query(callback, std::nullopt);
  EXPECT_EQ(callback.href(), "https://app.example/auth/social/callback#keep");

  auto link = must_parse("vevezedide://auth/callback?code=a%2Bb&state=x+y&&flag");
  // The link's pairs are copied over in order, and the valueless flag gains an equals sign.
  shell::edit_query_pairs(callback, shell::collect_query_pairs(*shell::url_query(link)));
  EXPECT_EQ(callback.href(), "https://app.example/auth/social/callback?code=a%2Bb&state=x+y&flag=#keep");

  shell::edit_query_pairs(callback, {});
  EXPECT_EQ(callback.href(), "https://app.example/auth/social/callback?#keep");  // the "?" stays
  shell::edit_query_pairs(callback, {}, shell::EmptyQuery::remove);
  EXPECT_EQ(callback.href(), "https://app.example/auth/social/callback#keep");

  // Question marks and hashes in a set path are encoded, dot segments are applied, and a leading
  // slash is added. A set query encodes the space and the hash.
  shell::set_url_path(callback, "a b/../c?#");
  EXPECT_EQ(shell::url_path(callback), "/c%3F%23");
  shell::set_url_query(callback, "a b#c");
  shell::set_url_fragment(callback, std::nullopt);
  EXPECT_EQ(callback.href(), "https://app.example/c%3F%23?a%20b%23c");

  auto opaque = must_parse("mailto:x@example.com");
  shell::set_url_path(opaque, "/y");
  EXPECT_EQ(opaque.href(), "mailto:x@example.com");  // opaque paths cannot be set
}

// The scheme, host and port must equal the URL's after normalisation of case, default port and
// IDNA; credentials, query and fragment are ignored. A trailing slash and star match that path and
// everything below it, but neither the path without its slash nor a longer segment name. Without a
// star, the path must match exactly and case counts.
TEST(UrlPattern, MatchesOriginExactlyAndPathByPrefix) {
  struct Case {
    const char* pattern;
    const char* url;
    bool matches;
  } cases[] = {
      {"https://app.example/*", "https://app.example/", true},
      {"https://app.example/*", "https://app.example", true},
      {"https://app.example/*", "https://APP.example/x/y?q=1#f", true},
      {"https://app.example/*", "https://user:pw@app.example:443/x", true},
      {"https://app.example/*", "https://app.example.evil.example/x", false},
      {"https://app.example/*", "http://app.example/x", false},
      {"https://app.example/*", "https://app.example:8443/x", false},
      {"https://app.example/*", "https://evil.example/app.example/", false},
      {"https://app.example:443/*", "https://app.example/x", true},
      {"https://app.example:8443/*", "https://app.example:8443/x", true},
      {"https://app.example:8443/*", "https://app.example/x", false},
      {"https://app.example/base/*", "https://app.example/base/x", true},
      {"https://app.example/base/*", "https://app.example/base/", true},
      {"https://app.example/base/*", "https://app.example/base", false},
      {"https://app.example/base/*", "https://app.example/basement/x", false},
      {"https://app.example/base/*", "https://app.example/Base/x", false},
      {"https://app.example/base", "https://app.example/base", true},
      {"https://app.example/base", "https://app.example/base/x", false},
      {"HTTPS://BÜCHER.example/*", "https://xn--bcher-kva.example/x", true},
      {"http://[\\:\\:1]:8080/*", "http://[::1]:8080/x", true},
      {"http://127.0.0.1:5173/*", "http://127.0.0.1:5173/", true},
      {"http://127.0.0.1:5173/*", "http://localhost:5173/", false},
  };
  for (const auto& c : cases) {
    auto pattern = shell::UrlPattern::parse(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern;
    // text returns the pattern as it was written, not normalised.
    EXPECT_EQ(pattern->text(), c.pattern);
    EXPECT_EQ(pattern->matches(must_parse(c.url)), c.matches) << c.pattern << " against " << c.url;
  }
}

// Refused forms include host wildcards, named or grouped path parts, optional parts, credentials,
// a query, a fragment, a missing path or scheme, unescaped IPv6 colons, and a bad, empty or
// non-numeric host or port.
TEST(UrlPattern, RefusesSyntaxBeyondOriginAndPath) {
  for (const char* text : {"https://*.app.example/*", "https://app.example/:id/*", "https://app.example/(a|b)/*",
                           "https://app.example/{x}?/*", "https://u:p@app.example/*", "https://app.example/a?b=c",
                           "https://app.example/a#b", "https://app.example", "app.example/*", "/path/*",
                           "http://[::1]/*", "https://a b/*", "https://:443/*", "https://app.example:x/*"}) {
    EXPECT_FALSE(shell::UrlPattern::parse(text)) << text;
  }
}

// Inputs the fuzzer and the standard's corner cases taught us; every property must hold for each.
TEST(Url, CorpusReplayKeepsEveryProperty) {
  const std::vector<std::string> corpus = {
      "", ":", "//", "http:", "http://", "file:", "file:/", "file://", "file:///", "file:C|", "file:?", "file:#",
      "sc:", "sc:/", "sc://", "sc:/.//x", "web+demo:/.//not-a-host/", "sc://h/.//x", "sc:/..//x", "sc://@/",
      "http://[::1.2.3.4]/", "http://[::1.2.3]/", "http://[ffff::]:0/", "http://0x/", "http://0x.0x.0/",
      "http://1.2.3.4./", "http://999999999999999999999/", "https://%30x7f.1/", "http://a.b.c.09/",
      "non-special:opaque  ?hi", "data:x \t #y", "a:\x01\x7f\xff\xfe", std::string("https://h/\0x", 10),
      "https://h/\xED\xA0\x80", "https://\xF0\x9F\x98\x80.example/", "http://\xE2\x80\x8D/", "file:///C:/../../D:",
      "file://host/C:/x/../..", "file:///./C:", "file:..", "http://h/%2e%2E/.%2e/%2E./..",
      "https://a@b@c:1@d/", "https://[::1]:/", "foo://[::1]:99999/", std::string(2000, '/'),
      std::string(500, '%') + "41", "a=1&&b=2&%ZZ=+&x", "https://app.example/*", "https://[\\:\\:1]/*",
  };
  for (const auto& input : corpus) EXPECT_EQ(url_fuzz::check_input(input), "") << testing::PrintToString(input);
}

}  // namespace
