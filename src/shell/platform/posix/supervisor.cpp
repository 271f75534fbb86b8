#include "shell/platform/supervisor.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/base/restart_budget.h"
#include "shell/platform/instance.h"

namespace shell::platform {
namespace {

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};
// The fourth abnormal end within a minute is the last.
constexpr std::size_t max_abnormal_ends = 4;
constexpr std::chrono::seconds abnormal_end_span{60};

volatile sig_atomic_t client_pid = 0;
volatile sig_atomic_t end_asked = 0;

// What the user or the session asks of this program is meant for the client.
void pass_on(int sig) {
  end_asked = 1;
  if (client_pid > 0) kill(pid_t(client_pid), sig);
}

void handle_ending_signals(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : ending_signals) sigaction(sig, &action, nullptr);
}

std::string own_program() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// In the child: hands over to a running client, or becomes the UI program.
[[noreturn]] void start(std::string_view identifier, const std::string& ui, const std::vector<std::string>& args) {
  char* cwd = getcwd(nullptr, 0);
  auto handed = hand_over_to_running_instance(identifier, args, cwd ? cwd : "");
  std::free(cwd);
  if (!handed) {
    std::fprintf(stderr, "could not hand over to the running instance: %s\n", handed.error().c_str());
    std::fflush(stderr);
    _exit(1);
  }
  if (*handed == HandOver::done) _exit(0);
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(ui.c_str(), argv.data());
  std::fprintf(stderr, "dovra: cannot start %s: %s\n", ui.c_str(), std::strerror(errno));
  std::fflush(stderr);
  _exit(101);
}

// Ends as the client ended, so whoever started this program learns how.
[[noreturn]] void end_as(ClientEnd end) {
  if (!end.signalled) _exit(end.code);
  // No core of this program's own: the client's is the one that tells.
  struct rlimit no_core {};
  setrlimit(RLIMIT_CORE, &no_core);
  signal(end.code, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, end.code);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(end.code);
  _exit(128 + end.code);
}

}  // namespace

bool ended_abnormally(ClientEnd end) {
  if (!end.signalled) return false;
  for (int sig : ending_signals)
    if (end.code == sig) return false;
  return true;
}

void run_client(std::string_view identifier, std::string_view ui_suffix, std::vector<std::string> args) {
  const std::string ui = own_program() + std::string(ui_suffix);
  if (args.empty()) args.push_back(ui);
  // Until the child's id is known, the signals meant for it wait.
  sigset_t ending, before;
  sigemptyset(&ending);
  for (int sig : ending_signals) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &before);
  handle_ending_signals(pass_on);
  RestartBudget budget(max_abnormal_ends, abnormal_end_span);
  for (;;) {
    pid_t pid = fork();
    if (pid <= 0) {
      if (pid < 0) std::fprintf(stderr, "dovra: the client runs unwatched: %s\n", std::strerror(errno));
      handle_ending_signals(SIG_DFL);
      sigprocmask(SIG_SETMASK, &before, nullptr);
      start(identifier, ui, args);
    }
    client_pid = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    client_pid = 0;
    const ClientEnd end{WIFSIGNALED(status), WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status)};
    if (end_asked || !ended_abnormally(end)) end_as(end);
    if (!budget.allows_restart(RestartBudget::Clock::now())) {
      std::fprintf(stderr,
                   "dovra: the client ended abnormally %zu times within a minute (signal %d, %s); not starting it "
                   "again\n",
                   max_abnormal_ends, end.code, strsignal(end.code));
      std::fflush(stderr);
      end_as(end);
    }
    std::fprintf(stderr, "dovra: the client ended abnormally (signal %d, %s); starting it again\n", end.code,
                 strsignal(end.code));
    std::fflush(stderr);
    args.resize(1);  // a link is acted on once
  }
}

}  // namespace shell::platform
