/*
 * Checks how a permission request from a page is judged and how the resulting question is worded.
 * judge_permission_request takes the wanted kinds, a rule callback giving each kind's answer, and
 * the page address. It returns allow, deny, engine_default, or ask with the page's origin and only
 * the kinds still undecided, and permission_question_text turns such a question into the sentence
 * shown.
 */
#include "shell/core/permission_prompt.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using K = shell::PermissionKind;
using A = shell::PermissionAnswer;
using O = shell::PermissionOutcome;

// The expected origin keeps scheme, host and port and drops the path.
constexpr const char* app = "http://127.0.0.1:47800/queue/7";

// The client's own rule: the microphone for the web application, nothing else.
std::map<K, A> app_rule{{K::microphone, A::allow}};
// With an empty map every kind answers use_default, so nothing is decided in advance.
std::map<K, A> nothing{};

TEST(PermissionPrompt, WhatTheRuleAnswersAndWhatIsAsked) {
  struct Case {
    const char* name;
    std::vector<K> wanted;
    std::map<K, A> rule;
    std::optional<std::string_view> page;
    shell::PermissionVerdict verdict;
  };
  // By these cases, allowed kinds drop out of the question and one denied kind denies the whole
  // request. A missing, unparsable or opaque address denies anything still undecided, and a
  // request with nothing that can be asked about leaves the engine's default.
  const Case cases[] = {
      {"microphone of the web application", {K::microphone}, app_rule, app, {O::allow, {}}},
      {"combined: only the camera is asked",
       {K::microphone, K::camera},
       app_rule,
       app,
       {O::ask, {"http://127.0.0.1:47800", {K::camera}}}},
      {"camera alone", {K::camera}, app_rule, app, {O::ask, {"http://127.0.0.1:47800", {K::camera}}}},
      {"another origin asks for both",
       {K::microphone, K::camera},
       nothing,
       "https://Other.Example:443/x?y#z",
       {O::ask, {"https://other.example", {K::microphone, K::camera}}}},
      {"another origin, microphone",
       {K::microphone},
       nothing,
       "http://localhost:47800/",
       {O::ask, {"http://localhost:47800", {K::microphone}}}},
      {"geolocation", {K::geolocation}, nothing, app, {O::ask, {"http://127.0.0.1:47800", {K::geolocation}}}},
      {"a refusal of one part refuses the whole",
       {K::microphone, K::camera},
       {{K::microphone, A::allow}, {K::camera, A::deny}},
       app,
       {O::deny, {}}},
      {"allowed needs no address", {K::microphone}, app_rule, std::nullopt, {O::allow, {}}},
      {"no address to name", {K::camera}, app_rule, std::nullopt, {O::deny, {}}},
      {"an address that does not parse", {K::camera}, nothing, "not a url", {O::deny, {}}},
      {"opaque origin: data", {K::microphone}, nothing, "data:text/html,x", {O::deny, {}}},
      {"opaque origin: the local scheme", {K::microphone}, nothing, "dovra://localhost/desktop-launcher.html",
       {O::deny, {}}},
      {"nothing nameable", {}, nothing, app, {O::engine_default, {}}},
      {"a kind with no question", {K::midi_system_exclusive}, nothing, app, {O::engine_default, {}}},
  };
  for (const Case& c : cases) {
    // Adapts the case's map into the callback the judge expects.
    auto rule = [&](K kind) {
      auto found = c.rule.find(kind);
      return found == c.rule.end() ? A::use_default : found->second;
    };
    EXPECT_EQ(shell::judge_permission_request(c.wanted, rule, c.page), c.verdict) << c.name;
  }
}

TEST(PermissionPrompt, TheQuestionNamesTheSiteAndWhatItWants) {
  struct Case {
    std::vector<K> kinds;
    const char* text;
  };
  const Case cases[] = {
      {{K::microphone}, "https://a.example wants to use your microphone"},
      {{K::camera}, "https://a.example wants to use your camera"},
      {{K::microphone, K::camera}, "https://a.example wants to use your microphone and camera"},
      {{K::geolocation}, "https://a.example wants to know your location"},
      {{K::notifications}, "https://a.example wants to show notifications"},
  };
  // Two kinds are joined with "and" after a shared verb, while location and notifications get
  // verbs of their own.
  for (const Case& c : cases)
    EXPECT_EQ(shell::permission_question_text({"https://a.example", c.kinds}), c.text);
}

}  // namespace
