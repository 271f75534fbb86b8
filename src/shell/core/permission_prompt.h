#pragma once
// What becomes of a web view's permission request once the window's handler
// has answered for each thing it wants. "Default" means the user is asked,
// about the site the web view shows; the backend only shows the question and
// passes the verdict on to the engine.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.h"

namespace shell {

struct PermissionQuestion {
  std::string site;                   // the origin, as the user reads it
  std::vector<PermissionKind> kinds;  // only what the handler left to the user
  bool operator==(const PermissionQuestion&) const = default;
};

enum class PermissionOutcome {
  allow,
  deny,
  ask,             // the user's answer decides the whole request
  engine_default,  // nothing the user could be asked about by name: the engine decides
};

struct PermissionVerdict {
  PermissionOutcome outcome = PermissionOutcome::deny;
  PermissionQuestion question;  // set for `ask`
  bool operator==(const PermissionVerdict&) const = default;
};

// `wanted`: what one request of the engine wants (a camera request that also
// wants the microphone names both); `rule`: the window's handler for one kind;
// `page_url`: the address the web view shows, none when it cannot be read.
PermissionVerdict judge_permission_request(std::span<const PermissionKind> wanted,
                                           const std::function<PermissionAnswer(PermissionKind)>& rule,
                                           std::optional<std::string_view> page_url);

// "http://127.0.0.1:47800 wants to use your microphone and camera"
std::string permission_question_text(const PermissionQuestion& question);

}  // namespace shell
