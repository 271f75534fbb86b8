/*
 * Drives RestartBudget with explicit time points instead of a running clock. With a limit of 3 and
 * a span of 60s, a restart is refused when the end just reported makes three ends within the span,
 * including an end exactly one span old. reset() forgets the ends counted so far.
 */
#include "shell/base/restart_budget.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using shell::RestartBudget;
using namespace std::chrono_literals;

namespace {

// For ends at 0s, 30s and 60s, the third is refused because the first is exactly 60s old. Moving
// the third end to 60s+1ms lets the first age out, so the restart is allowed. In the last case,
// 63s is more than 60s after 2s, so counting starts again there and the third end after it, at
// 65s, is refused.
TEST(RestartBudget, StopsAtTheLastEndWithinTheSpan) {
  struct Case {
    const char* name;
    std::vector<std::chrono::milliseconds> ends;
    std::vector<bool> restarts;
  } cases[] = {
      {"three quick ends", {0s, 1s, 2s}, {true, true, false}},
      {"the third on the limit", {0s, 30s, 60s}, {true, true, false}},
      {"the first has aged out", {0s, 30s, 60s + 1ms}, {true, true, true}},
      {"slow ends never stop", {0s, 61s, 122s, 183s, 244s}, {true, true, true, true, true}},
      {"still dying after the stop", {0s, 1s, 2s, 3s}, {true, true, false, false}},
      {"two again after a quiet minute", {0s, 1s, 2s, 63s, 64s, 65s}, {true, true, false, true, true, false}},
  };
  for (const auto& c : cases) {
    RestartBudget budget(3, 60s);
    // Ends are offsets from a fixed point one hour after the clock's epoch, so the results never
    // depend on the current time.
    const auto start = RestartBudget::Clock::time_point{} + 1h;
    for (size_t i = 0; i < c.ends.size(); ++i)
      EXPECT_EQ(budget.allows_restart(start + c.ends[i]), c.restarts[i]) << c.name << ", end " << i + 1;
  }
}

TEST(RestartBudget, ResetStartsTheCountAfresh) {
  RestartBudget budget(3, 60s);
  const auto t = RestartBudget::Clock::time_point{} + 1h;
  EXPECT_TRUE(budget.allows_restart(t));
  EXPECT_TRUE(budget.allows_restart(t + 1s));
  // After reset, the two earlier ends no longer count. Two more restarts pass and the third, at
  // t+4s, is refused.
  budget.reset();
  EXPECT_TRUE(budget.allows_restart(t + 2s));
  EXPECT_TRUE(budget.allows_restart(t + 3s));
  EXPECT_FALSE(budget.allows_restart(t + 4s));
}

}  // namespace
