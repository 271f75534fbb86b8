#include "shell/platform/supervisor.h"

#include <gtest/gtest.h>

#include <csignal>

using shell::platform::ClientEnd;
using shell::platform::ended_abnormally;

namespace {

// Exit codes are the client's own answer and signals asked for are requests:
// only the rest brings the client back.
TEST(Supervisor, OnlyAnEndNobodyAskedForIsAbnormal) {
  struct Case {
    const char* name;
    ClientEnd end;
    bool abnormal;
  } cases[] = {
      {"Quit, a second start or an installer start", {false, 0}, false},
      {"a hand-over that failed", {false, 1}, false},
      {"a failed start-up", {false, 101}, false},
      {"WebKit's fatal error", {true, SIGTRAP}, true},
      {"an abort", {true, SIGABRT}, true},
      {"a crash", {true, SIGSEGV}, true},
      {"the out-of-memory killer", {true, SIGKILL}, true},
      {"the session ends it", {true, SIGTERM}, false},
      {"Ctrl+C", {true, SIGINT}, false},
      {"its terminal went away", {true, SIGHUP}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ended_abnormally(c.end), c.abnormal) << c.name;
}

}  // namespace
