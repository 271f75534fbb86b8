// Parsing the addresses the client handles: web-app pages, sign-in links, deep links.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "shell/url/url.h"

namespace {

// Eight inputs cover a bare origin, plain paths, percent-encoded query values, a fragment, a
// non-http scheme, a loopback address with a port and a path with dot segments, so each pass
// exercises several parser branches.
const std::vector<std::string> kTypical = {
    "https://app.dovra.example/",
    "https://app.dovra.example/desktop-login",
    "https://dovra.example/sign-in?return=%2Fdesktop&lang=en",
    "https://app.dovra.example/auth/social/callback?code=4%2F0AY0e-g7x&state=x+y#done",
    "vevezedide://auth/callback?code=abc123&state=xyz",
    "https://desktop.dovra.example/latest.json",
    "http://127.0.0.1:5173/calls/incoming?id=42",
    "https://app.dovra.example/a/b/../c/./d?q=%7E",
};

void BM_ParseTypical(benchmark::State& state) {
  size_t bytes = 0;
  // The byte total is summed once, before the timed loop, so it adds nothing to the measured time.
  for (const auto& u : kTypical) bytes += u.size();
  for (auto _ : state) {
    for (const auto& text : kTypical) {
      auto url = shell::parse_url(text);
      benchmark::DoNotOptimize(url);
    }
  }
  // One iteration parses every entry of kTypical, so items are iterations times eight and bytes
  // iterations times the summed input length.
  state.SetItemsProcessed(state.iterations() * kTypical.size());
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ParseTypical);

void BM_ParseAndSerialise(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& text : kTypical) {
      // Dereferencing the result relies on every entry of kTypical parsing; the time covers both
      // parsing and rebuilding href.
      std::string href = shell::parse_url(text)->href();
      benchmark::DoNotOptimize(href);
    }
  }
  state.SetItemsProcessed(state.iterations() * kTypical.size());
}
BENCHMARK(BM_ParseAndSerialise);

// A single non-ASCII host and path, timed on their own at one item per iteration.
void BM_ParseInternationalDomain(benchmark::State& state) {
  for (auto _ : state) {
    auto url = shell::parse_url("https://bücher.example/straße");
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseInternationalDomain);

// Turns a deep link into a web-app callback: copy the app URL, set its path, clear its query, then
// add the link's query pairs. Both addresses are parsed once, before the loop, so only the copy
// and edits are timed; value_or("") yields no pairs when the link has no query.
void BM_CallbackRewrite(benchmark::State& state) {
  const auto link = *shell::parse_url("vevezedide://auth/callback?code=a%2Bb&state=x+y");
  const auto app = *shell::parse_url("https://app.dovra.example/");
  for (auto _ : state) {
    auto callback = app;
    shell::set_url_path(callback, "/auth/social/callback");
    shell::set_url_query(callback, std::nullopt);
    shell::edit_query_pairs(callback, shell::collect_query_pairs(link.query().value_or("")));
    benchmark::DoNotOptimize(callback);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CallbackRewrite);

// The pattern and the URL are parsed once, so the loop times only matches.
void BM_PatternMatch(benchmark::State& state) {
  const auto pattern = *shell::UrlPattern::parse("https://app.dovra.example/*");
  const auto url = *shell::parse_url("https://app.dovra.example/calls/incoming?id=42");
  for (auto _ : state) benchmark::DoNotOptimize(pattern.matches(url));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PatternMatch);

}  // namespace

BENCHMARK_MAIN();
