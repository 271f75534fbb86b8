/*
 * Builds installer command lines as vectors of argument strings, without touching the system. Each
 * relaunch argument is quoted by the Windows command-line rules, and for the MSI form the quoted
 * arguments are joined with spaces and escaped once more for the property's double quotes.
 */
#include "shell/updater_windows_args.h"

namespace shell::updater {
namespace {

std::string escape_quoted(std::string_view arg, bool enclose) {
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Each backslash before a quote is doubled, and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes are doubled only when a closing quote follows them.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

// Inside an installer property's double quotes a quote is written twice.
std::string escape_msi_property(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

}  // namespace

std::string quote_windows_arg(std::string_view arg) {
  // For example "/x" comes out as "\"/x\"" while "abc" stays bare.
  bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  return escape_quoted(arg, enclose);
}

std::vector<std::string> nsis_installer_args(const std::vector<std::string>& relaunch_args) {
  std::vector<std::string> args = {"/P", "/UPDATE", "/R", "/ARGS"};
  for (const auto& a : relaunch_args) args.push_back(quote_windows_arg(a));
  return args;
}

std::string msiexec_path(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  std::string path = *system_root;
  // A separator is added only when missing, and an empty root gives the relative
  // "System32\msiexec.exe".
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path + "System32\\msiexec.exe";
}

std::vector<std::string> msi_installer_args(const std::string& package_path,
                                            const std::vector<std::string>& relaunch_args) {
  std::string joined;
  for (size_t i = 0; i < relaunch_args.size(); ++i) {
    if (i > 0) joined += ' ';
    // Quoting comes first, then property escaping: a b becomes "a b" and then ""a b"".
    joined += escape_msi_property(quote_windows_arg(relaunch_args[i]));
  }
  return {"/i", escape_quoted(package_path, true), "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
          "LAUNCHAPPARGS=\"" + joined + "\""};
}

}  // namespace shell::updater
