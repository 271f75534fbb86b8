#pragma once
// One running client per session. The running one owns its identifier on the
// session bus and serves the action "second-instance"; a later start calls
// that action with its argument vector and working folder as byte strings (so
// no argument is re-encoded or read as an option) and waits for the answer.
#include <string>
#include <string_view>
#include <vector>

#include "shell/base/result.h"

namespace shell::platform {

inline constexpr std::string_view second_instance_action = "second-instance";
// Its parameter: the arguments, the working folder.
inline constexpr std::string_view second_instance_parameter = "(aayay)";

enum class HandOver { done, nobody_running };

// Hands `args` and `cwd` to the instance that owns `identifier` on the session
// bus. nobody_running when no instance owns it or there is no session bus to
// ask; the error is the bus's text when the running one does not take them.
Result<HandOver> hand_over_to_running_instance(std::string_view identifier, const std::vector<std::string>& args,
                                               const std::string& cwd);

}  // namespace shell::platform
