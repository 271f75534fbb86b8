#pragma once
// Access control: permission manifests, resolved grants, and judging a page call.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/base/result.h"
#include "shell/url/url.h"

namespace shell::acl {

// Compiled label glob ("*" and "?" wildcards); exact comparison when it has none.
class Glob {
 public:
  static Result<Glob> compile(std::string_view pattern);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  bool wildcard_ = false;
};

struct Scope {
  std::vector<nlohmann::ordered_json> allow;
  std::vector<nlohmann::ordered_json> deny;
};

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<Scope> scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<uint64_t> version;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct Manifest {
  std::optional<PermissionSet> default_set;
  std::map<std::string, Permission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::ordered_json> global_scope_schema;
};

struct Context {
  enum class Kind { local, remote } kind = Kind::local;
  std::optional<UrlPattern> url;  // remote only
};

struct GrantEntry {
  std::optional<uint64_t> scope_key;
  std::vector<Glob> windows;
  std::vector<Glob> webviews;
  Context context;
};

struct Tables {
  std::map<std::string, Manifest> manifests;
  std::map<std::string, std::vector<GrantEntry>> allowed_commands;
  std::map<std::string, std::vector<GrantEntry>> denied_commands;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> global_scopes;
  bool app_commands_judged = false;
};

struct Capability {
  std::string identifier;
  std::string description;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_urls;  // URL pattern texts
  std::optional<std::vector<std::string>> platforms;
  std::vector<std::string> permissions;  // "core:event:allow-listen", "allow-open-sign-in", ...
};

// Who is calling: the window and web view labels and the URL of the document
// that made the call (never anything page script can set).
struct Caller {
  std::string window;
  std::string webview;
  std::string url;
  bool local = false;  // the document comes from the shell's own local origin
  // `url` parsed, for a caller that had to parse it anyway (to tell `local`):
  // judging then does not parse it again. Empty: judging parses `url` itself.
  std::optional<Url> parsed_url{};
};

std::string not_allowed_text(std::string_view command);  // "Command X not allowed by ACL"

// Resolves the capability's identifiers and adds one entry per command; the
// tables are unchanged when an identifier names nothing.
Status add_capability(Tables& tables, const Capability& capability);

// The admitting entries, or the not-allowed text.
Result<std::vector<GrantEntry>> judge(const Tables& tables, std::string_view command, const Caller& caller);

}  // namespace shell::acl
