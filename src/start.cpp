// The program the agent starts: a second start hands over to the running
// client at once; a first one runs the client's UI program and keeps it
// running.
#include <string>
#include <vector>

#include "context/context.h"
#include "shell/platform/supervisor.h"

int main(int argc, char** argv) {
  shell::platform::run_client(dovra_derez::context::identifier, "-ui", std::vector<std::string>(argv, argv + argc));
}
