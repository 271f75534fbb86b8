#pragma once
// The program the agent starts. It is small, so a second start hands over to
// the running client at once and needs nothing but the session bus; a first
// start runs the client's UI program as a child and waits for it, and starts
// it again when it ends abnormally: WebKitGTK ends the UI process (an
// always-fatal g_error) when a web process dies while it is still being
// launched, and nothing inside that process can stop it.
#include <string>
#include <string_view>
#include <vector>

namespace shell::platform {

// How the UI program ended: its exit code, or the signal that ended it.
struct ClientEnd {
  bool signalled = false;
  int code = 0;
};

// An end the client neither chose nor was asked for: a signal other than
// SIGTERM, SIGINT and SIGHUP (a crash, an abort, the out-of-memory killer's
// SIGKILL). Exit codes are the client's own (0 after Quit, a hand-over or an
// installer start; 101 for a failed start-up) and never count.
bool ended_abnormally(ClientEnd end);

// Hands `args` (this program's argument vector) and the working folder to the
// client that owns `identifier` on the session bus and ends with 0, or, when
// none runs, starts the UI program (the file beside this program's own, named
// as it with `ui_suffix` appended) with `args` and ends as it ends. After an
// abnormal end the UI program starts again, with args[0] alone (a link is
// acted on once), at most three times a minute; each start first hands over
// to a client that came up meanwhile. SIGTERM, SIGINT and SIGHUP go on to the
// UI program. Call first in main: it forks, so no thread may exist yet.
[[noreturn]] void run_client(std::string_view identifier, std::string_view ui_suffix, std::vector<std::string> args);

}  // namespace shell::platform
