/*
 * Turns a web view's permission request into allow, deny, ask or engine_default, and words the
 * question shown to the user. judge_permission_request applies the window's rule to each wanted
 * kind, keeps only the kinds left to the user, and names the site by its origin;
 * permission_question_text then builds the sentence from the phrase helpers below.
 */
#include "shell/core/permission_prompt.h"

#include <algorithm>

#include "shell/url/url.h"

namespace shell {

namespace {

// Capture devices read as one phrase: "use your microphone and camera".
std::optional<std::string_view> device_name(PermissionKind kind) {
  // Only microphone and camera have a device name; this decides whether a question reads as one
  // "use your ..." phrase.
  switch (kind) {
    case PermissionKind::microphone:
      return "microphone";
    case PermissionKind::camera:
      return "camera";
    default:
      return std::nullopt;
  }
}

// Kinds without a phrase return nullopt, and a request left to the user that contains one goes to
// the engine's default.
std::optional<std::string_view> wish(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::microphone:
      return "use your microphone";
    case PermissionKind::camera:
      return "use your camera";
    case PermissionKind::geolocation:
      return "know your location";
    case PermissionKind::notifications:
      return "show notifications";
    case PermissionKind::clipboard_read:
      return "see what you copy to the clipboard";
    default:
      return std::nullopt;
  }
}

}  // namespace

// One deny refuses the whole request at once; allow drops a kind, and use_default keeps it once,
// in the order first seen. Example: camera use_default, microphone allow gives ask with only
// camera.
PermissionVerdict judge_permission_request(std::span<const PermissionKind> wanted,
                                           const std::function<PermissionAnswer(PermissionKind)>& rule,
                                           std::optional<std::string_view> page_url) {
  if (wanted.empty()) return {PermissionOutcome::engine_default, {}};
  std::vector<PermissionKind> ask;
  for (PermissionKind kind : wanted) {
    switch (rule(kind)) {
      case PermissionAnswer::deny:
        return {PermissionOutcome::deny, {}};
      case PermissionAnswer::allow:
        break;
      case PermissionAnswer::use_default:
        if (std::find(ask.begin(), ask.end(), kind) == ask.end()) ask.push_back(kind);
        break;
    }
  }
  if (ask.empty()) return {PermissionOutcome::allow, {}};
  // Example: a use_default kind with no phrase, next to camera, turns the whole request into
  // engine_default rather than a question that leaves it out.
  if (std::any_of(ask.begin(), ask.end(), [](PermissionKind k) { return !wish(k); }))
    return {PermissionOutcome::engine_default, {}};

  // A question must name the site; without one nobody can judge it.
  if (!page_url) return {PermissionOutcome::deny, {}};
  auto url = parse_url(*page_url);
  if (!url) return {PermissionOutcome::deny, {}};
  Origin origin = url_origin(*url);
  if (origin.opaque()) return {PermissionOutcome::deny, {}};
  // The site is the serialized origin, so path and query are left out of the question.
  return {PermissionOutcome::ask, {origin.serialize(), std::move(ask)}};
}

std::string permission_question_text(const PermissionQuestion& question) {
  std::string text = question.site + " wants to ";
  // Example: kinds {camera, microphone} give "<site> wants to use your camera and microphone";
  // with three device kinds the first two would be joined by ", ".
  bool devices = !question.kinds.empty() &&
                 std::all_of(question.kinds.begin(), question.kinds.end(), [](PermissionKind k) { return device_name(k); });
  if (devices) {
    text += "use your ";
    for (size_t i = 0; i < question.kinds.size(); ++i) {
      if (i > 0) text += i + 1 == question.kinds.size() ? " and " : ", ";
      text += *device_name(question.kinds[i]);
    }
    return text;
  }
  // Mixed kinds join whole phrases: {microphone, geolocation} gives "use your microphone and know
  // your location"; an unknown kind gets the generic phrase.
  for (size_t i = 0; i < question.kinds.size(); ++i) {
    if (i > 0) text += " and ";
    text += wish(question.kinds[i]).value_or("use a feature of this computer");
  }
  return text;
}

}  // namespace shell
