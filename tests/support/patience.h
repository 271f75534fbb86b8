#pragma once
// How long a test waits for what it expects before it calls it missing: far
// above the usual milliseconds, since the machine running the tests may be
// busy with other builds. A wait for an event costs nothing when it comes.
#include <chrono>
#include <thread>

namespace shell::testing {

inline constexpr std::chrono::seconds patience{120};

// Checks `done` every few milliseconds until it holds or `timeout` has
// passed; whether it held.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds timeout = patience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace shell::testing
