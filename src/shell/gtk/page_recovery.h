#pragma once
// What a window does when its web process dies: bring its page back, unless
// the process keeps dying. No toolkit types here, so it is tested without a
// display.
#include <chrono>
#include <cstddef>
#include <deque>

namespace shell::gtk {

// One window's recent process ends. A page that kills its process at once
// must not be restarted for ever.
class RestartBudget {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t max_ends = 3;
  static constexpr Clock::duration span = std::chrono::seconds(60);

  // Records an end at `now`. False when it is the third within the span.
  bool allows_restart(Clock::time_point now);
  // The agent asked for a fresh start.
  void reset() { ends_.clear(); }

 private:
  std::deque<Clock::time_point> ends_;
};

}  // namespace shell::gtk
